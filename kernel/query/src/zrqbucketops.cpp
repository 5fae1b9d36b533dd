// Reference lists of sub-queries, the progress of a plan run, the cached
// class-description look-up and the check of a reference list.
#include "zrqbucketops.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "zrbase.h"
#include "zrclassdict.h"
#include "zrerrcodes.h"
#include "zrexcept.h"
#include "zrconsole.h"
#include "zrmetatype.h"
#include "zrqbucket.h"
#include "zrqoptim.h"
#include "zrqprint.h"
#include "zrquerycodes.h"
#include "zrqtree.h"
#include "zrset.h"
#include "zrsyslog.h"

namespace {

// Runs queries over the objects of a bucket, over a vector of references and over a reference list
// that is filtered or marked in place. Prepare turns the query into an optimised condition tree;
// the loops then have the host compare objects and pass matches to Deliver or, when there are sort
// terms, gather them in a ZrQList for DeliverSorted. Query chooses between ExecutePlan and
// SequentialQuery by the valid tasks of the plan. In the loops a negative code ends the run, while
// the first positive one is kept as a warning and returned if no error follows.
const int kNoEntry = -2005;
const int kCannotInsert = -2016;
const int kStopped = -2000;
const int kNoClass = -2003;
const int kOtherDatabase = -2204;

static_assert(std::is_trivially_copyable<ZrQRef>::value, "entries are copied as bytes");

}  // namespace

// ---- ZrQRefList

ZrQRefList::ZrQRefList() : list_(sizeof(ZrQRef), 0) {}

// A negative count is taken as 0, since the conversion to unsigned would otherwise ask for a huge
// list.
ZrQRefList::ZrQRefList(int count) : list_(sizeof(ZrQRef), count > 0 ? static_cast<uint32_t>(count) : 0) {}

ZrQRefList::~ZrQRefList() = default;

// Discards the present lists together with their entries, so pointers obtained earlier from For
// become invalid.
void ZrQRefLists::SetCount(uint16_t count) {
  lists_.clear();
  for (uint16_t i = 0; i < count; ++i) lists_.push_back(std::make_unique<ZrQRefList>());
}

// Returns the list already bound to the element, or binds the first free one to it. The first pass
// has to finish before a free list is claimed, so that an element does not get a second list. Null
// means that the lists made by SetCount are used up.
ZrQRefList* ZrQRefLists::For(ZrSubClassElem* element) {
  for (auto& list : lists_)
    if (list->element == element) return list.get();
  for (auto& list : lists_)
    if (list->element == nullptr) {
      list->element = element;
      return list.get();
    }
  return nullptr;
}

// Reads an entry and makes it the current one for Put and Delete. In the mode that is neither
// ZrCURRENT nor ZrSTART, position counts from the last entry: with 5 entries, 0 gives index 4 and
// -1 gives index 3. A position out of range leaves position_ as it was.
int ZrQRefList::Get(ZrQRef& out, long position, int mode) {
  long target = position;
  if (mode == ZrCURRENT) target = position_ + position;
  else if (mode != ZrSTART) target = GetNum() + position - 1;
  if (target < 0 || target >= GetNum()) return kNoEntry;
  if (list_.Get(static_cast<uint32_t>(target), &out) != 0) return kNoEntry;
  position_ = target;
  return 0;
}

int ZrQRefList::Append(const ZrQRef& entry) {
  if (list_.Insert(list_.GetCount(), &entry) != 0) return kCannotInsert;
  // A reference with a database number other than 0 marks the whole list. Deleting that entry
  // later does not take the mark away.
  if (entry.ref.database != 0) flags |= kSeveralDatabases;
  return 0;
}

int ZrQRefList::Put(const ZrQRef& entry) {
  if (position_ < 0 || position_ >= GetNum()) return kNoEntry;
  return list_.Update(static_cast<uint32_t>(position_), &entry) == 0 ? 0 : kNoEntry;
}

// Leaves position_ alone, so after a removal it denotes the entry that followed, or the end of the
// list. ZrQRefQuery relies on this when it filters.
int ZrQRefList::Delete(int shrink) {
  if (position_ < 0 || position_ >= GetNum()) return kNoEntry;
  return list_.Delete(static_cast<uint32_t>(position_), shrink) == 0 ? 0 : kNoEntry;
}

int ZrQRefList::TruncateToMark() {
  // Goes from the current entry down to the mark, both included, so that a removal does not shift
  // the indexes still to be visited. With mark 3 and position 5, entries 5, 4 and 3 go and
  // position becomes 3. The test inside skips positions past the end.
  for (long at = position_; at >= mark_; --at)
    if (at < GetNum()) list_.Delete(static_cast<uint32_t>(at), 0);
  position_ = mark_;
  return 0;
}

// Does not touch element, so a list bound by ZrQRefLists::For remains bound after it is emptied.
void ZrQRefList::Reset() {
  list_.Clear();
  position_ = 0;
  mark_ = 0;
  database = 0;
  flags = 0;
}

// ---- Progress

uint32_t ZrQExecSections(uint32_t counter) { return counter < 10 ? counter + 1 : counter * 10 / 9 + 1; }

// At least one section is enforced because SetProgress divides by this number.
ZrIdxProgress::ZrIdxProgress(ZrExcept* hub, uint32_t sections) : hub_(hub), sections_(sections < 1 ? 1 : sections) {}

int ZrIdxProgress::SetTotal(unsigned long total) {
  total_ = weight_ >= 2 ? total * weight_ : total;
  quiet_ = 0;
  return 0;
}

int ZrIdxProgress::SetProgress(unsigned long position) {
  if (total_ == 0 || total_ < position) return 0;
  position_ = position;
  // Below the first position of a higher percent nothing is reported.
  if (position < quiet_) return 0;
  const auto percent = static_cast<int16_t>(position * 100 / total_);
  const bool higher = percent > last_;
  if (higher) last_ = percent;
  // position * 100 / total_ first exceeds last_ at the least position
  // with position * 100 >= (last_ + 1) * total_.
  quiet_ = (static_cast<unsigned long>(last_ + 1) * total_ + 99) / 100;
  if (!higher) return 0;
  const auto reported = static_cast<short>(weight_ * static_cast<uint32_t>(percent) / sections_ +
                                           static_cast<uint32_t>(index_) * 100 / sections_);
  if (hub_ != nullptr && hub_->ActionPending(reported) != 0) return kStopped;
  if (ZARN_Service_hasStopped() != 0) return kStopped;
  return 0;
}

bool ZrIdxProgress::Quiet(unsigned long position) {
  if (total_ == 0 || total_ < position) return true;
  if (position >= quiet_) return false;
  position_ = position;
  return true;
}

unsigned long ZrIdxProgress::QuietAhead(unsigned long position) const {
  // Positions past the total stay past it.
  if (total_ == 0 || total_ < position) return ULONG_MAX;
  return position < quiet_ ? quiet_ - position : 0;
}

int ZrIdxProgress::EnterNextSection() {
  if (static_cast<uint32_t>(index_) + weight_ >= sections_) return 0;
  int result = 0;
  if (index_ >= 0 && last_ != 100) result = SetProgress(total_);
  index_ = static_cast<int16_t>(index_ + static_cast<int16_t>(weight_));
  last_ = -1;
  total_ = 0;
  quiet_ = 0;
  weight_ = 1;
  position_ = 0;
  return result;
}

int ZrIdxProgress::JoinSection() {
  if (total_ != 0 && weight_ >= 2) total_ = total_ * (weight_ + 1) / weight_;
  ++weight_;
  quiet_ = 0;
  return 0;
}

int ZrIdxProgress::Step() {
  // Reports before advancing, so the first step of a section reports position 0. That gets through
  // because last_ starts at -1.
  const int result = SetProgress(position_);
  position_ += weight_;
  return result;
}

// ---- Class descriptions

int ZrGetClassDescCached(ZrBase* base, const ZrClassId& classId, ZrMetaType*& desc, ZrClassId* last) {
  // The caller holds the cache: desc and last together remember the previous answer, and a
  // repeated class id and version skips the dictionary. Both must be handed back unchanged between
  // calls.
  if (last != nullptr && desc != nullptr && last->number == classId.number && last->version == classId.version)
    return 0;
  ZrClassDict* dict = base != nullptr ? base->GetDictionary() : nullptr;
  if (dict == nullptr) return kNoClass;
  // Cleared before the lookup, since last is updated even when the lookup fails. The null desc
  // then keeps the next call with the same id from passing for a hit.
  desc = nullptr;
  ZrClassId wanted = classId;
  const int result = dict->FindDesc(desc, wanted);
  if (last != nullptr) *last = classId;
  if (result != 0) return result;
  return desc != nullptr ? 0 : kNoClass;
}

int ZrGetClassDescCached2(ZrBase* base, const ZrClassId& classId, ZrMetaType*& desc, ZrClassId* last) {
  return ZrGetClassDescCached(base, classId, desc, last);
}

// ---- Checking a reference list

ZrQRefHost::~ZrQRefHost() = default;

// Sorts access errors into those that end a loop and those it survives. Codes -2017 and -2105, and
// negative codes on an invalid reference, become the warning 2017; -2040 and -2041 become 2041.
// The rest pass unchanged, so a negative one still ends the run.
int ZrQMapAccessError(int error, const ZrRef& ref) {
  if (error == 2017 || error == -2017 || error == -2105 || (error < 0 && ref.IsInvalid())) return 2017;
  if (error == -2040 || error == -2041) return 2041;
  return error;
}

int ZrQRefHost::MapAccessError(int error, const ZrRef& ref) {
  const int mapped = ZrQMapAccessError(error, ref);
  return mapped == -2310 ? 2310 : mapped;
}

// Compares each entry of the list and records the outcome in place. With keepAll 0 entries that do
// not match are deleted; otherwise they stay and are flagged 0x1 for a match or 0x2 for none. When
// an error stops the loop, the entries handled so far keep their changes and the remaining ones
// are untouched.
int ZrQRefQuery(ZrQRefList& list, ZrQTElem* tree, ZrQRefHost& host, uint16_t keepAll, uint16_t from, uint16_t to,
                ZrExcept* hub) {
  const long count = list.GetNum();
  list.SetPosition(0);
  int error = 0;
  int warning = 0;
  int lastPercent = -1;
  for (long i = 0; i < count && error == 0; ++i) {
    // Maps the loop onto the caller's range: from 20 to 60 with 4 entries gives 30 at i = 1. An
    // empty list does not enter the loop, so count is not 0 here.
    const int percent = from + static_cast<int>(i * (static_cast<long>(to) - from) / count);
    if (percent != lastPercent) {
      lastPercent = percent;
      if (hub != nullptr && hub->ActionPending(static_cast<short>(percent)) != 0) {
        error = kStopped;
        break;
      }
    }
    ZrQRef entry;
    if (list.Get(entry, 0, ZrCURRENT) != 0) break;
    // An invalid reference is not compared and keeps this value, which the mapping below turns
    // into the warning 2017. The entry then counts as not matched.
    int answer = -2017;
    if (entry.ref.IsValid()) {
      ZrRef reached = entry.ref;
      answer = host.CompareThroughReference(tree, entry.ref, reached);
      // The path leaves this database, so the entry is neither a match nor a miss yet. It stays in
      // the list whatever keepAll says, now holding the reference reached and marked 0x4.
      if (answer == kOtherDatabase) {
        // The owner resolves it in the database the path leads into.
        entry.ref = reached;
        entry.flags |= 0x4;
        list.flags |= ZrQRefList::kSeveralDatabases;
        list.Put(entry);
        list.SetPosition(list.GetPosition() + 1);
        continue;
      }
    }
    const bool matched = answer > 0;
    if (answer < 0) {
      const int mapped = host.MapAccessError(answer, entry.ref);
      if (mapped < 0) {
        error = mapped;
        break;
      }
      if (warning == 0) warning = mapped;
    }
    if (keepAll == 0) {
      // The position moves on only past an entry that is kept. If the second of three entries is
      // deleted, position stays at 1 and the next pass reads the former third entry there.
      if (matched) list.SetPosition(list.GetPosition() + 1);
      else list.Delete();
    } else {
      entry.flags |= matched ? 0x1 : 0x2;
      list.Put(entry);
      list.SetPosition(list.GetPosition() + 1);
    }
  }
  return error != 0 ? error : warning;
}

// ---- Bucket query operations

namespace {

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::string TreeText(ZrQTElem* tree, uint16_t level) {
  std::string text;
  if (tree != nullptr) tree->PrintText(text, ZrPrintFlags(0, level));
  return text;
}

std::string RefText(const ZrRef& ref) {
  ZrString text;
  ref.PrintToZrString(text, "(%H-%L#%B,%Cv%V)");
  return text.StrGet() != nullptr ? text.StrGet() : "";
}

// The access errors of the bucket's loops: those of the plan's loops, and
// access denial.
int MapLoopError(int error, const ZrRef& ref) {
  const int mapped = ZrQMapAccessError(error, ref);
  return mapped == -2310 ? 2310 : mapped;
}

}  // namespace

// The run's door, counting what reaches the caller.
class ZrQBucketQuery::Counting : public ZrQExecHost {
 public:
  explicit Counting(ZrQBucketQuery& owner) : owner_(owner), host_(*owner.host_) {}
  int IndexQuery(ZrQPNode* node, ZrQSpec& spec) override { return host_.IndexQuery(node, spec); }
  std::string IndexName(ZrQPNode* node) override { return host_.IndexName(node); }
  std::string ClassName(ZrQPTask* task) override { return host_.ClassName(task); }
  int SeekReferring(ZrQPNode* node, const ZrRef& target, std::vector<ZrRef>& referring) override {
    return host_.SeekReferring(node, target, referring);
  }
  int ListObjects(ZrQPTask* task, std::vector<ZrRef>& objects) override { return host_.ListObjects(task, objects); }
  int ListObjectsInPieces(ZrQPTask* task, std::unique_ptr<ZrQObjectListing>& listing) override {
    return host_.ListObjectsInPieces(task, listing);
  }
  int CompareThroughReference(ZrQPTask* task, ZrQTElem* condition, ZrQListEntry& entry, unsigned short sortCount,
                              int& matched) override {
    return host_.CompareThroughReference(task, condition, entry, sortCount, matched);
  }
  int ResolveObject(ZrQPTask* task, const ZrRef& ref) override { return host_.ResolveObject(task, ref); }
  void ReleaseControlTemporary(const char* label) override { host_.ReleaseControlTemporary(label); }
  void ExpectResults(ZrQPTask* task, unsigned long count) override { host_.ExpectResults(task, count); }
  int Deliver(ZrQPTask* task, const ZrRef& ref) override { return owner_.Deliver(task, ref); }
  int DeliverRefs(ZrQPTask* task, const ZrRef* refs, size_t count, size_t& delivered) override {
    return owner_.DeliverRefs(task, refs, count, delivered);
  }
  unsigned short HasStopped() override { return host_.HasStopped(); }
  ZrThreadMgr* ThreadManager() override { return host_.ThreadManager(); }

 private:
  ZrQBucketQuery& owner_;
  ZrQExecHost& host_;
};

ZrQBucketQuery::ZrQBucketQuery(ZrBase* base, ZrTypeMgr* types, ZrQueryBucket* bucket, ZrQExecHost* host,
                               ZrExcept* hub)
    : base_(base), types_(types), bucket_(bucket), host_(host), hub_(hub), trace_(ZrQueryExecSettings().traceLevel) {}

void ZrQBucketQuery::Print(const std::string& text) {
  smp_io* console = GetConsole();
  if (console != nullptr) *console << text.c_str();
}

int ZrQBucketQuery::Deliver(ZrQPTask* task, const ZrRef& ref) {
  const int result = host_->Deliver(task, ref);
  // A positive result is a delivery with a warning and is counted as well.
  if (result >= 0) ++delivered_;
  return result;
}

int ZrQBucketQuery::DeliverRefs(ZrQPTask* task, const ZrRef* refs, size_t count, size_t& delivered) {
  const int result = host_->DeliverRefs(task, refs, count, delivered);
  delivered_ += delivered;
  return result;
}

// Fills one descriptor for each sort element found in the tree, at the index given by its
// position. The element count 0 is stored as 1.
void ZrQBucketQuery::DescribeSorts(ZrQTElem* tree, ZrQSortValueDesc* descs, unsigned short sorts) {
  if (descs == nullptr || tree == nullptr) return;
  struct Describer : ZrQTApplier {
    ZrQSortValueDesc* descs;
    unsigned short sorts;
    int Pre(ZrQTElem* e) override {
      ZrSortElem* sort = e->cast2ZrSortElem();
      // Protects the array: it has room for sorts descriptors, so a position at or above that
      // number is ignored.
      if (sort != nullptr && sort->position < sorts)
        ZrQSortDescSet(descs[sort->position], sort->type, sort->count != 0 ? sort->count : 1,
                       static_cast<uint8_t>(sort->order), sort->lengthUsed, sort->maxLength,
                       (sort->flags & kZrElemCheck) != 0 ? 1 : 0);
      return 0;
    }
    int Post(ZrQTElem*) override { return 0; }
  } describer;
  describer.descs = descs;
  describer.sorts = sorts;
  describer.Apply(tree);
}

int ZrQBucketQuery::Prepare(ZrMetaClass* cls, ZrQuery* query, ZrQPlan* plan, ZrQTElem*& tree,
                            unsigned short& sorts) {
  tree = nullptr;
  sorts = 0;
  ZrQBuildGuard guard(host_->ThreadManager());
  if (query == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrQTree* built = nullptr;
  // An infix query is put into prefix order first.
  int result = query->ConvertToQTree(base_, cls, sorts, built);
  ZrQTElem* root = built != nullptr ? built->cast2ZrQTElem() : nullptr;
  if (root == nullptr) delete built;
  if (result != 0 && result != WARN_ZR_QUERY_SORT_CRITERIA) {
    delete root;
    return result;
  }
  if (trace_ > 1) Print("QueryTree :\n" + TreeText(root, trace_));
  ZrQTreeOptimizer optimiser(base_, types_, nullptr);
  if (result == WARN_ZR_QUERY_SORT_CRITERIA) {
    result = optimiser.UnifySorts(root, sorts);
    if (result < 0) {
      delete root;
      return result;
    }
  }
  if (plan != nullptr) {
    plan->SetRoot(root);
    plan->SetNumSorts(sorts);
    DescribeSorts(root, plan->GetSortValueDescs(), sorts);
    result = root != nullptr ? optimiser.OptimizePlan(plan) : 0;
    if (result < 0) return result;
    plan->MarkSortTree();
    tree = plan->GetRoot();
  } else {
    result = root != nullptr ? optimiser.OptimizeTree(root) : 0;
    if (result < 0) {
      delete root;
      return result;
    }
    tree = root;
  }
  if (trace_ > 0) Print("optimized Tree :\n" + TreeText(tree, trace_));
  return 0;
}

int ZrQBucketQuery::Query(ZrMetaClass* cls, ZrQuery* query, ZrMetaClass* queryClass, const ZrLockSpec* lock,
                          const ZrWatchSpec* watch) {
  delivered_ = 0;
  if (cls == nullptr) return kNoClass;
  const uint64_t started = NowMs();
  // A query over a derived class searches that class and the classes
  // derived from it.
  ZrDerivedList derived;
  bool narrowed = false;
  ZrMetaClass* target = cls;
  ZrQueryBucket* bucket = bucket_;
  if (queryClass != nullptr && queryClass != cls) {
    ZrClassId base = cls->GetDatabaseClassId();
    if (queryClass->IsDerivedFrom(base, 0) > 0) {
      int result = derived.BuildCompleteDerivedClassesFrom(queryClass);
      if (result < 0) return result;
      ZrQueryBucket* other = nullptr;
      result = bucket_->GetBucket(queryClass->GetDatabaseClassId(), other);
      if (result < 0) return result;
      if (other != nullptr) bucket = other;
      target = queryClass;
      narrowed = true;
    }
  }
  ZrQPlan plan(target->GetDatabaseClassId(), bucket);
  Counting counting(*this);
  int result = 0;
  {
    ZrQRunGuard guard(host_->ThreadManager(), "ZrLocalBucket::Query INIT", "ZrLocalBucket::Query INIT");
    ZrQTElem* tree = nullptr;
    unsigned short sorts = 0;
    result = Prepare(target, query, &plan, tree, sorts);
  }
  if (result < 0) return result;
  // The query's progress counts its own steps at the hub's rate.
  if (hub_ != nullptr) hub_->ResetPending(0);
  if (trace_ > 1) Print(ZrQPrintPlan(&plan, trace_, &counting));
  ZrQTElem* root = plan.GetRoot();
  uint32_t counter = 0;
  // Nothing to find: no condition, a false one, or one estimated at none.
  if (root != nullptr && root->kind != kZrKindFalse && root->estimate > 0.0f) {
    ZrQPTask* final = plan.GetFinalTask();
    if (final != nullptr) {
      final->lock = lock;
      final->watch = watch;
    }
    ZrDerivedList* scope = narrowed ? &derived : nullptr;
    const uint16_t valid = plan.GetNumValidTasks();
    if (valid == 0 || (valid == 1 && final != nullptr && final->HasValidNode() == 0))
      result = SequentialQuery(plan, scope, counter);
    else
      result = ExecutePlan(plan, scope, counter);
  }
  if (trace_ > 0) {
    if (trace_ > 3) Print(ZrQPrintPlan(&plan, trace_, &counting));
    const uint64_t spent = NowMs() - started;
    std::string line = "Query found " + std::to_string(delivered_) + " results in " + std::to_string(spent / 1000) +
                       "." + std::to_string(spent % 1000) + "s";
    if (result != 0) line += ", err=" + std::to_string(result);
    Print(line + "\n");
  }
  return result;
}

// Runs the tasks of the plan under a common progress display, divided into sections according to
// the counted work. It ends early with 0 if CountWork finds no objects.
int ZrQBucketQuery::ExecutePlan(ZrQPlan& plan, ZrDerivedList* derived, uint32_t& counter) {
  counter = 0;
  uint32_t objects = 0;
  unsigned short flag = 0;
  int result = plan.CountWork(objects, counter, flag);
  if (result < 0) return result;
  if (objects == 0) return 0;
  ZrIdxProgress progress(hub_, ZrQExecSections(counter));
  Counting counting(*this);
  ZrQExecution run(&plan, &counting, types_);
  if (ZrQPTask* final = plan.GetFinalTask()) {
    // The results reach the caller through the door's Deliver; the task
    // only needs to know that it has somewhere to deliver to.
    if (final->result == nullptr) final->result = reinterpret_cast<ZrBasicContainer*>(this);
    // With a final task, this is the one execution started here. Without one, the tasks are run in
    // list order until one fails, and the derived classes restrict just those flagged
    // kZrPlanFinal.
    if (final->IsValid()) result = run.Execute(final, &progress, flag, derived, 0, 0);
  } else {
    for (ZrQPTask* task = plan.GetFirstTask(); task != nullptr && result >= 0;
         task = static_cast<ZrQPTask*>(task->Next()))
      if (task->IsValid())
        result = run.Execute(task, &progress, flag, (task->flags & kZrPlanFinal) != 0 ? derived : nullptr, 0, 0);
  }
  if (trace_ > 19) Print("QPlan done, err = " + std::to_string(result) + "\n");
  return result;
}

// Hands the collected entries over in list order, after telling the host how many the list holds.
// A negative answer ends the delivery; a positive one is dropped.
int ZrQBucketQuery::DeliverSorted(ZrQPTask* task, ZrQList& list, unsigned short sorts) {
  ZrQRunGuard guard(host_->ThreadManager(), "ZrLocalBucket::Query SORT", "ZrLocalBucket::Query SORT");
  host_->ExpectResults(task, list.GetNum());
  if (trace_ > 89) {
    std::string text;
    for (unsigned long i = 0; i < list.GetNum(); ++i) text += "[" + std::to_string(i) + "] " + RefText(list.Get(i)->ref) + "\n";
    Print(text + "--- sorted :\n");
  }
  for (unsigned long i = 0; i < list.GetNum(); ++i) {
    const ZrQListEntry* entry = list.Get(i);
    // In a sorted run an entry without sort values has no place in the order and is left out.
    if (sorts > 0 && entry->sortValues == nullptr) continue;
    const int result = Deliver(task, entry->ref);
    if (result < 0) return result;
  }
  return 0;
}

int ZrQBucketQuery::SequentialQuery(ZrQPlan& plan, ZrDerivedList* derived, uint32_t& counter) {
  ++counter;
  if (trace_ > 1) Print("Query does full sequential loop\n");
  ZrQPTask* task = plan.GetFinalTask();
  ZrQTElem* root = plan.GetRoot();
  if (task == nullptr || root == nullptr) return 0;
  const unsigned short sorts = plan.GetNumSorts();
  const unsigned long hint = root->estimate < 1000.0f ? static_cast<unsigned long>(root->estimate) : 1000;
  std::unique_ptr<ZrQList> sorted;
  if (sorts > 0) {
    sorted.reset(new (std::nothrow) ZrQList(types_, hint));
    if (sorted == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    sorted->SetSortValueDescs(plan.GetSortValueDescs(), sorts);
    sorted->SetCompareMode(ZR_QLIST_BY_SORT_VALUES);
  } else {
    host_->ExpectResults(task, hint);
  }
  // The objects come a piece at a time (the references of a large class
  // would otherwise be held all at once, in memory touched for the first
  // time by each query); `listed` counts those of the pieces before.
  std::unique_ptr<ZrQObjectListing> listing;
  std::vector<ZrRef> objects;
  int error = 0;
  {
    ZrQRunGuard guard(host_->ThreadManager(), "ZrLocalBucket::Query CREATE CRU", "ZrLocalBucket::Query CREATE CRU");
    error = host_->ListObjectsInPieces(task, listing);
  }
  constexpr size_t kPiece = 4096;
  uint64_t listed = 0;
  int warning = 0;
  int lastPercent = -1;
  // The percent (i * 100 / n) / 2 changes first at the object `recheck`
  // (counted over every piece): it is worked out only there.
  uint64_t total = listing != nullptr ? listing->Expected() : 0;
  uint64_t recheck = 0;
  const bool always = root->cast2ZrTrueElem() != nullptr;
  // Without the compare trace an unmatched object is only passed over.
  const bool quiet = !always && trace_ <= 49;
  // The objects are taken in batches: the host reads and checks a batch
  // together (the objects it found not matching are passed over), and the
  // loop's guard is taken once for each. A batch's records are held only
  // while the host checks them, so a larger batch spreads the fixed cost
  // of each read (the class's access test, the file's header, the lists)
  // over more objects without holding more of the cache meanwhile.
  constexpr size_t kBatch = 256;
  // The matches that need nothing more of their object are delivered
  // together, in their order, before anything else the loop does that
  // the caller could see (another delivery, a check that loads, the
  // progress report, the batch's end); without the compare trace, which
  // reports each delivery as it happens.
  const bool gather = sorts == 0 && trace_ <= 49;
  // Where every object is of the class itself, the passing over the
  // batch's marks gathers them too.
  const bool gatherPassing = gather && derived == nullptr;
  ZrRef pending[kBatch];
  size_t waiting = 0;
  const auto flush = [&]() {
    size_t done = 0;
    while (done < waiting && error == 0) {
      size_t delivered = 0;
      const int result = DeliverRefs(task, pending + done, waiting - done, delivered);
      done += delivered;
      if (result >= 0) {
        if (delivered == 0) break;
        continue;
      }
      // As a failed delivery of one: a warning passes over the reference.
      const int mapped = MapLoopError(result, pending[done]);
      if (mapped > 0) {
        if (warning == 0) warning = mapped;
        ++done;
      } else {
        error = mapped;
      }
    }
    waiting = 0;
  };
  // The next piece, once the one before is done; false at the end (or an
  // error). `at` is the position of its first object among all.
  uint64_t at = 0;
  const auto nextPiece = [&]() {
    if (listing == nullptr) return false;
    {
      ZrQRunGuard guard(host_->ThreadManager(), "ZrLocalBucket::Query CREATE CRU", "ZrLocalBucket::Query CREATE CRU");
      error = listing->Next(objects, kPiece);
    }
    at = listed;
    listed += objects.size();
    // More objects than expected (the class grew meanwhile) count on.
    if (listed > total) total = listed;
    return error == 0 && !objects.empty();
  };
  for (size_t from = 0; error == 0; from += kBatch) {
    if (from >= objects.size()) {
      if (!nextPiece()) break;
      from = 0;
    }
    const size_t to = objects.size() - from < kBatch ? objects.size() : from + kBatch;
    ZrQRunGuard guard(host_->ThreadManager(), "ZrLocalBucket::SequentialQuery LOOP", "QueryLOOP");
    uint8_t unmatched[kBatch] = {};
    if (!always) host_->ReadAhead(task, root, objects.data() + from, to - from, unmatched);
    for (size_t i = from; i < to && error == 0; ++i) {
      if (quiet) {
        // An object the batch found not matching leaves no result and, at
        // this trace level, no line: the loop passes over a run of them,
        // eight marks a step where it can, up to the next progress step.
        // Eight marks holding another one give its place by their first
        // byte that differs (the lowest, as the marks lie in memory).
        // A match the batch decided in the class itself is gathered here
        // as the steps below would gather it, and the passing goes on.
        const uint64_t due = recheck > at ? recheck - at : 0;
        const size_t stop = to < due ? to : static_cast<size_t>(due);
        constexpr uint64_t kNoMatches = 0x0101010101010101ull * ZrQExecHost::kBatchNoMatch;
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first mark in the low byte");
        for (;;) {
          bool found = false;
          for (uint64_t marks = 0; i + 8 <= stop; i += 8) {
            std::memcpy(&marks, unmatched + (i - from), sizeof marks);
            if (marks != kNoMatches) {
              i += static_cast<size_t>(__builtin_ctzll(marks ^ kNoMatches)) / 8;
              found = true;
              break;
            }
          }
          while (!found && i < stop && unmatched[i - from] == ZrQExecHost::kBatchNoMatch) ++i;
          if (!gatherPassing || i >= stop || unmatched[i - from] != ZrQExecHost::kBatchMatch) break;
          pending[waiting++] = objects[i++];
        }
        if (i == to) break;
      }
      if (at + i >= recheck) {
        const int percent = static_cast<int>((at + i) * 100 / total) / 2;
        // (i * 100 / n) / 2 is i * 50 / n rounded down: the next percent
        // begins at the first i with i * 50 >= (percent + 1) * n.
        recheck = ((static_cast<uint64_t>(percent) + 1) * total + 49) / 50;
        if (percent != lastPercent) {
          lastPercent = percent;
          if (hub_ != nullptr) {
            flush();
            if (error != 0) break;
            if (hub_->ActionPending(static_cast<short>(percent)) != 0) {
              error = kStopped;
              break;
            }
          }
        }
      }
      const ZrRef& ref = objects[i];
      if (trace_ > 49) Print("Compare : " + RefText(ref));
      if (derived != nullptr && ref.classId.number != task->classId.number && derived->IsDerivedFrom(ref.classId) == 0) {
        if (trace_ > 49) Print(" is out of scope\n");
        continue;
      }
      const uint8_t mark = unmatched[i - from];
      if (mark == ZrQExecHost::kBatchNoMatch) {
        if (trace_ > 49) Print(" NOT matched, err=0\n");
        continue;
      }
      // A match that the batch decided leaves nothing to take from the
      // object when no sort value is asked for: it is delivered as it is.
      const bool decided = always || (mark == ZrQExecHost::kBatchMatch && sorts == 0);
      if (decided && gather) {
        pending[waiting++] = ref;
        continue;
      }
      flush();
      if (error != 0) break;
      // Memory that a single check looks up is fetched a few objects ahead.
      constexpr size_t kAhead = 8;
      if (i + kAhead < objects.size()) host_->Upcoming(objects[i + kAhead]);
      int matched = decided ? 1 : 0;
      int result = 0;
      if (decided && sorts == 0) {
        result = Deliver(task, ref);
        if (result > 0) result = 0;
      } else {
        std::unique_ptr<ZrQSortValue[]> values(sorts > 0 ? new (std::nothrow) ZrQSortValue[sorts] : nullptr);
        if (sorts > 0 && values == nullptr) {
          error = ERR_ZR_OUT_OF_MEMORY;
          break;
        }
        ZrQListEntry entry(values.get(), ref);
        result = decided ? 0 : host_->CompareThroughReference(task, root, entry, sorts, matched);
        if (result > 0 && matched > 0) {
          if (warning == 0) warning = result;
          result = 0;
        }
        if (result == 0 && matched > 0) {
          result = sorted != nullptr ? sorted->Add(entry, sorts) : Deliver(task, ref);
          if (result > 0) result = 0;
        }
        entry.sortValues = nullptr;
      }
      if (trace_ > 49) Print(std::string(matched > 0 ? " matched, err=" : " NOT matched, err=") + std::to_string(result) + "\n");
      if (result != 0) {
        const int mapped = MapLoopError(result, ref);
        if (mapped > 0) {
          if (warning == 0) warning = mapped;
        } else {
          error = mapped;
        }
      }
    }
    flush();
  }
  // A listing left before its end gives its cursor back in the guard it
  // was made in.
  {
    ZrQRunGuard guard(host_->ThreadManager(), "ZrLocalBucket::Query CREATE CRU", "ZrLocalBucket::Query CREATE CRU");
    listing.reset();
  }
  if (!always) host_->ReadAhead(task, root, nullptr, 0, nullptr);
  if (error == kNoEntry) error = 0;
  if (sorted != nullptr && error == 0) error = DeliverSorted(task, *sorted, sorts);
  return error != 0 ? error : warning;
}

int ZrQBucketQuery::SubQuery(const std::vector<ZrRef>& source, ZrMetaClass* cls, ZrQuery* query,
                             ZrMetaClass* queryClass, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  delivered_ = 0;
  if (cls == nullptr) return kNoClass;
  ZrDerivedList derived;
  bool narrowed = false;
  ZrMetaClass* target = cls;
  if (queryClass != nullptr && queryClass != cls) {
    ZrClassId base = cls->GetDatabaseClassId();
    if (queryClass->IsDerivedFrom(base, 0) > 0) {
      const int result = derived.BuildCompleteDerivedClassesFrom(queryClass);
      if (result < 0) return result;
      target = queryClass;
      narrowed = true;
    }
  }
  ZrQTElem* tree = nullptr;
  unsigned short sorts = 0;
  int result = 0;
  {
    ZrQRunGuard guard(host_->ThreadManager(), "ZrLocalBucket::SubQuery INIT", "ZrLocalBucket::SubQuery INIT");
    result = Prepare(target, query, nullptr, tree, sorts);
  }
  if (result < 0) return result;
  std::unique_ptr<ZrQTElem> owned(tree);
  // A plan of one task carries the class, lock and watch to the door.
  ZrQPlan plan(target->GetDatabaseClassId(), bucket_);
  ZrQPTask* task = plan.GetFinalTask();
  task->lock = lock;
  task->watch = watch;
  plan.SetNumSorts(sorts);
  ZrQSortValueDesc* descs = plan.GetSortValueDescs();
  DescribeSorts(tree, descs, sorts);
  ZrQList sorted(types_, source.size() < 1000 ? source.size() : 1000);
  sorted.SetSortValueDescs(descs, sorts);
  sorted.SetCompareMode(sorts > 0 ? ZR_QLIST_BY_SORT_VALUES : ZR_QLIST_INSERTION);
  const bool sortsOnly = tree != nullptr && (tree->flags & kZrElemSortTree) != 0;
  int error = 0, warning = 0, lastPercent = -1;
  const bool nothing = tree == nullptr || tree->kind == kZrKindFalse;
  // The sub-query's progress counts its own steps at the hub's rate.
  if (hub_ != nullptr) hub_->ResetPending(0);
  for (size_t i = 0; !nothing && i < source.size() && error == 0; ++i) {
    ZrQRunGuard guard(host_->ThreadManager(), "ZrLocalBucket::SubQuery loop", "ZrLocalBucket::SubQuery loop");
    const int percent = static_cast<int>(i * 100 / source.size()) / 2;
    if (percent != lastPercent) {
      lastPercent = percent;
      if (hub_ != nullptr && hub_->ActionPending(static_cast<short>(percent)) != 0) {
        error = kStopped;
        break;
      }
    }
    const ZrRef& ref = source[i];
    const bool empty = ref.IsInvalid() != 0;
    const bool examined = (empty && sortsOnly) || !narrowed ||
                          ref.classId.number == target->GetDatabaseClassId().number ||
                          derived.IsDerivedFrom(ref.classId) != 0;
    if (!examined) continue;
    std::unique_ptr<ZrQSortValue[]> values(sorts > 0 ? new (std::nothrow) ZrQSortValue[sorts] : nullptr);
    ZrQListEntry entry(values.get(), ref);
    int matched = 0;
    int answer = 0;
    if (empty) {
      matched = sortsOnly ? 1 : 0;
      if (!sortsOnly) answer = 2017;
    } else if (tree->cast2ZrTrueElem() != nullptr) {
      matched = 1;
    } else {
      answer = host_->CompareThroughReference(task, tree, entry, sorts, matched);
    }
    if (matched > 0 && answer >= 0) {
      const int added = sorts > 0 ? sorted.Add(entry, sorts) : Deliver(task, ref);
      if (added < 0) answer = added;
    }
    entry.sortValues = nullptr;
    if (answer == -2017 || answer == 2017) {
      if (warning == 0) warning = 2017;
    } else if (answer == -2040 || answer == -2041 || answer == 2041) {
      if (warning == 0) warning = 2041;
    } else if (answer > 0) {
      if (warning == 0) warning = answer;
    } else if (answer < 0) {
      error = answer;
    }
  }
  if (sorts > 0 && error == 0) error = DeliverSorted(task, sorted, sorts);
  if (error == kNoEntry) error = 0;
  return error != 0 ? error : warning;
}

int ZrQBucketQuery::QRefQuery(ZrQRefList& list, ZrMetaClass* cls, ZrQuery* query, ZrQTElem* tree,
                              ZrQRefHost& objects, uint16_t keepAll, uint16_t from, uint16_t to) {
  std::unique_ptr<ZrQTElem> built;
  if (tree == nullptr) {
    if (cls == nullptr) return kNoClass;
    ZrQTElem* made = nullptr;
    unsigned short sorts = 0;
    const int result = Prepare(cls, query, nullptr, made, sorts);
    if (result < 0) return result;
    built.reset(made);
    tree = made;
  }
  if (trace_ > 0) Print(TreeText(tree, trace_));
  // The check's progress counts its own steps at the hub's rate.
  if (hub_ != nullptr) hub_->ResetPending(0);
  if (tree == nullptr) return 0;
  return ZrQRefQuery(list, tree, objects, keepAll, from, to, hub_);
}
