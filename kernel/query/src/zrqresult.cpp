// Results of plan elements and their iterators: the result set over a
// result list, and the three filters that produce entries on demand from
// a source (the leaf's index range, the sub-reference look-up of source
// references in a node's index, the task's condition over the source),
// with their counts, finish state and texts.
#include "zrqresult.h"

#include <cstdio>

#include "zrconsole.h"
#include "zrimage.h"
#include "zrindexmp.h"
#include "zrqbucket.h"
#include "zrqexec.h"
#include "zrqfilter.h"
#include "zrqoptim.h"
#include "zrqplan.h"
#include "zrqrecords.h"
#include "zrqtree.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

const int kNoResult = -2998;
const int kNotBuilt = -2999;
// The end of an index range or list. The filters treat it as a normal outcome and report it as a
// null entry with error 0.
const int kEnd = -2005;
const int kCancelled = -2000;
constexpr unsigned char kKeyForm = kZrFormatKey | 0x01;

// The format must take exactly one long. The text is cut to 63 characters.
std::string Format(const char* format, long value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Format2(const char* format, long first, long second) {
  char text[96];
  std::snprintf(text, sizeof text, format, first, second);
  return text;
}

ZrQPlanElem* OwnerOf(ZrQPResult* result) {
  if (result == nullptr) return nullptr;
  if (ZrQPResultSet* set = result->cast2ZrQPResultSet()) return set->GetOwner();
  if (ZrQPResultFilter* filter = result->cast2ZrQPResultFilter()) return filter->GetOwner();
  return nullptr;
}

// The source's total for the progress object: none when the source is
// itself a filter.
void StartProgress(ZrQProgress* progress, ZrQPResultIter* source) {
  if (progress == nullptr) return;
  progress->SetTotal(source->cast2ZrQPResultIterFilter() != nullptr ? 0 : source->GetCount());
}

}  // namespace

// Builds the key under which a reference is looked up in an index. The type manager's key form is
// used if it gives a length between 1 and 32; otherwise, and without a type manager, the reference
// stores itself.
std::vector<unsigned char> ZrQRefKey(ZrTypeMgr* types, const ZrRef& ref) {
  unsigned char image[32] = {};
  uint32_t length = types != nullptr ? types->Store(kZrTypeRef, image, &ref, kKeyForm, 1) : 0;
  if (length == 0 || length > sizeof image) length = ZrRef::Store(image, &ref, 1, 1);
  return std::vector<unsigned char>(image, image + length);
}

// ---- Results.

ZrQPResult::~ZrQPResult() = default;
ZrQPResultIter::~ZrQPResultIter() = default;

ZrQPResultSet::ZrQPResultSet(ZrQPlanElem* owner, ZrQList* list, unsigned short notOwner)
    : owner_(owner), list_(list), notOwner_(notOwner) {}

ZrQPResultSet::~ZrQPResultSet() {
  // A set built with a non-zero notOwner leaves the list to its other holder, which must keep it
  // alive as long as the set is used.
  if (notOwner_ == 0) delete list_;
}

ZrQPResultIter* ZrQPResultSet::CreateIterator() { return new ZrQPResultIterSet(this); }

// Merges the lists behind two set iterators into this set's own list. Filter iterators have no
// list to merge, so they give kNotBuilt, as does a missing argument.
int ZrQPResultSet::AddFrom(ZrQPResultIter* a, ZrQPResultIter* b, unsigned short operation) {
  ZrQPResultIterSet* first = a != nullptr ? a->cast2ZrQPResultIterSet() : nullptr;
  ZrQPResultIterSet* second = b != nullptr ? b->cast2ZrQPResultIterSet() : nullptr;
  if (first == nullptr || second == nullptr || list_ == nullptr) return kNotBuilt;
  return list_->AddFrom(first->GetList(), second->GetList(), operation);
}

// ---- Set iterators.

ZrQPResultIterSet::ZrQPResultIterSet(ZrQPResultSet* set) : ZrQPResultIter(set) {}
ZrQPResultIterSet::~ZrQPResultIterSet() = default;

// Asks the result for its list at each call and keeps no pointer. Null means there is no list, and
// the callers test for it.
ZrQList* ZrQPResultIterSet::GetList() const {
  ZrQPResultSet* set = result_ != nullptr ? result_->cast2ZrQPResultSet() : nullptr;
  return set != nullptr ? set->GetList() : nullptr;
}

uint32_t ZrQPResultIterSet::GetTotal() { return GetCount(); }

uint32_t ZrQPResultIterSet::GetCount() {
  ZrQList* list = GetList();
  return list != nullptr ? static_cast<uint32_t>(list->GetNum()) : 0;
}

ZrQListEntry* ZrQPResultIterSet::At() {
  ZrQList* list = GetList();
  if (list == nullptr || position_ < 0) return nullptr;
  return list->Get(static_cast<unsigned long>(position_));
}

// Returns a pointer to the entry held in the list and does not fill the caller's entry. An empty
// list gives null with error 0, which means the end; a missing list gives an error.
ZrQListEntry* ZrQPResultIterSet::First(ZrQProgress*, ZrQListEntry*, int& error, unsigned short backwards) {
  error = 0;
  ZrQList* list = GetList();
  if (list == nullptr) {
    error = kNoResult;
    return nullptr;
  }
  if (iterator_ == nullptr) iterator_ = std::make_unique<ZrQListIterator>(list);
  // Next moves by this step, so the direction chosen here holds until First is called again.
  step_ = backwards != 0 ? -1 : 1;
  position_ = backwards != 0 ? static_cast<int32_t>(list->GetNum()) - 1 : 0;
  return At();
}

ZrQListEntry* ZrQPResultIterSet::Next(ZrQListEntry*, int& error) {
  error = GetList() != nullptr ? 0 : kNoResult;
  if (error != 0) return nullptr;
  position_ += step_;
  return At();
}

int ZrQPResultIterSet::DeleteCurrent() {
  ZrQList* list = GetList();
  if (list == nullptr || position_ < 0) return kEnd;
  const int result = list->Remove(static_cast<unsigned long>(position_));
  // Going forward, the follower moves into the freed position, so the position steps back for Next
  // to land on it. Deleting entry 2 leaves position 1, and Next goes to 2, the former entry 3.
  // Going backwards Next moves to 1 anyway. Call Next before deleting again, as the position no
  // longer stands for the deleted entry.
  if (result == 0 && step_ > 0) --position_;
  return result;
}

// Counts the entries whose exact bit is clear, by a walk over the whole list at each call.
uint32_t ZrQPResultIterSet::GetWarnings() const {
  ZrQList* list = GetList();
  uint32_t warnings = 0;
  for (unsigned long i = 0; list != nullptr && i < list->GetNum(); ++i)
    if ((list->Get(i)->flags & 1) == 0) ++warnings;
  return warnings;
}

ZrQListEntry* ZrQPResultIterSet::Find(const ZrRef& ref) const {
  ZrQList* list = GetList();
  if (list == nullptr) return nullptr;
  int status = 0;
  return list->Find(ref, status);
}

void ZrQPResultIterSet::Print(std::string& text, uint16_t) {
  text += Format("has %ld results", static_cast<long>(GetCount()));
}

// ---- Result filters.

ZrQPFilterHost::~ZrQPFilterHost() = default;
// The defaults of a host: the work is not stopped, and without a list of derived classes a
// sub-reference filter accepts the task's own class alone.
unsigned short ZrQPFilterHost::HasStopped() { return 0; }
std::string ZrQPFilterHost::ClassName(ZrQPTask*) { return "ZrObject"; }
ZrDerivedList* ZrQPFilterHost::DerivedClasses(ZrQPTask*) { return nullptr; }

ZrQPResultFilter::ZrQPResultFilter(ZrQPlanElem* owner, ZrQPResultIter* source, ZrQPFilterHost* host)
    : owner_(owner), bucket_(owner != nullptr ? owner->bucket : nullptr), source_(source), host_(host) {}

// The filter takes over the source iterator it was given. The host is not deleted and has to
// outlive the filter.
ZrQPResultFilter::~ZrQPResultFilter() { delete source_; }

// Picks the iterator by the owner: a task gets the condition filter, a node that depends on a task
// gets the sub-reference look-up, and the rest get the leaf filter. A null result comes with the
// reason in lastError_.
ZrQPResultIter* ZrQPResultFilter::CreateIterator() {
  lastError_ = 0;
  if (owner_ == nullptr || host_ == nullptr) {
    lastError_ = kNoResult;
    return nullptr;
  }
  ZrQPResultIterFilter* iterator = nullptr;
  ZrQPNode* node = owner_->cast2ZrQPNode();
  if (owner_->cast2ZrQPTask() != nullptr)
    iterator = new ZrQP_RIF_Task(this);
  else if (node != nullptr && node->dependsOn != nullptr && node->dependsOn->cast2ZrQPTask() != nullptr)
    iterator = new ZrQP_RIF_SubRef(this);
  else
    iterator = new ZrQP_RIF_Leaf(this);
  // Init runs here and not in the constructors because it can fail. An iterator that fails is
  // deleted, so callers get one that is ready for First or none.
  lastError_ = iterator->Init();
  if (lastError_ < 0) {
    delete iterator;
    return nullptr;
  }
  return iterator;
}

// ---- Filter iterators.

ZrQPResultIterFilter::ZrQPResultIterFilter(ZrQPResultFilter* filter)
    : ZrQPResultIter(filter), trace_(ZrQueryExecSettings().traceLevel) {}

uint32_t ZrQPResultIterFilter::GetTotal() {
  ZrQueryBucket* bucket = Filter()->GetBucket();
  int error = 0;
  return bucket != nullptr ? bucket->CountObjects(error) : 0;
}

void ZrQPResultIterFilter::Trace(const std::string& text) const {
  smp_io* console = GetConsole();
  if (console != nullptr && !text.empty()) *console << text.c_str();
}

void ZrQPResultIterFilter::Finish(const std::string& who) {
  // Set before Print, because Print writes the counts only for a finished filter. From here on
  // First and Next refuse with an error, so a filter can be run through once.
  flags_ |= kFinished;
  if (trace_ < 2) return;
  std::string text = who + " : ";
  Print(text, trace_);
  Trace(text);
}

// Called once for each source entry by the sub-reference and task filters. Either the progress
// object or the host can end the search, which the caller then sees as an error and not as the
// end.
int ZrQPResultIterFilter::Step() {
  if (progress_ != nullptr && progress_->Step() != 0) return kCancelled;
  if (Filter()->GetHost()->HasStopped() != 0) return kCancelled;
  return 0;
}

std::string ZrQPResultIterFilter::Head(const std::string& className) const {
  if (!IsFinished()) return "Filter is active";
  return "Filter on " + className + " is finished";
}

// Leaf filters: the node's index range, within the source when there is one.

ZrQP_RIF_Leaf::ZrQP_RIF_Leaf(ZrQPResultFilter* filter) : ZrQPResultIterFilter(filter) {}
ZrQP_RIF_Leaf::~ZrQP_RIF_Leaf() = default;

ZrQPNode* ZrQP_RIF_Leaf::Node() const { return Filter()->GetOwner()->cast2ZrQPNode(); }

// Prepares the cursor over the node's index: the door to the index, the bounds taken from the
// condition, then the installed filter. A node without an index or a condition cannot be run as a
// leaf.
int ZrQP_RIF_Leaf::Init() {
  ZrQPNode* node = Node();
  if (node == nullptr || node->index == nullptr || node->condition == nullptr) return kNoResult;
  int error = 0;
  std::unique_ptr<ZrFilterSeekDoor> door(Filter()->GetHost()->CreateDoor(Filter()->GetBucket(), node, error));
  if (door == nullptr) return error != 0 ? error : -5115;
  const int16_t index = node->index->GetLogicalIndexNumber();
  ZrTypeElem* typed = node->condition->cast2ZrTypeElem();
  // A condition that is not a typed element has no key type of its own and is passed on with 0.
  const char keyType = typed != nullptr ? typed->type : 0;
  ZrQueryBucket* bucket = Filter()->GetBucket();
  const uint32_t keyLength = bucket != nullptr ? bucket->GetMaxKeyLength(node->index) : 0;
  auto bounds = std::make_unique<ZrIdxTrees>(door->Types(), ZrIdxTrees::kStrict);
  error = ZrQCollectBounds(node->condition, *bounds, nullptr, index, keyType, keyLength);
  // Only negative results are failures; a positive one lets the set-up go on.
  if (error < 0) return error;
  // Read now because the door is moved into the cursor by Install and can no longer be used here
  // afterwards.
  const std::string indexName = door->IndexName(index);
  cursor_ = std::make_unique<ZrFilterData>(nullptr, 0);
  if (node->task != nullptr) cursor_->classId = node->task->classId;
  if (node->task != nullptr && node->task->plan != nullptr) {
    cursor_->sortCount = node->task->plan->GetNumSorts();
    cursor_->sortDescs = node->task->plan->GetSortValueDescs();
  }
  // The node's condition stays the plan's.
  error = cursor_->Install(node->condition, std::move(bounds), 1, std::move(door), trace_);
  if (error < 0) return error;
  statistic_ = std::make_unique<ZrQFilterStatistic>(trace_, indexName);
  // Taken after Install, so that the statistic starts with the total of the installed cursor.
  statistic_->total = cursor_->total;
  // Set last, so an Init that failed part way leaves an iterator that First and Next refuse.
  initialised_ = true;
  return 0;
}

// Moves the cursor to the next entry that passes the condition and, if the source is a set, is
// held there as well. Null with error 0 means the end; a failing seek returns null with its code
// in error.
ZrQListEntry* ZrQP_RIF_Leaf::Seek(int mode, ZrQListEntry* entry, int& error) {
  ZrQPResultIter* source = Filter()->GetSource();
  ZrQPResultIterSet* set = source != nullptr ? source->cast2ZrQPResultIterSet() : nullptr;
  // The first seek goes to one end with a count of 0; later ones move by one entry in the chosen
  // direction. Going backwards, an entry the source lacks is followed by a seek from the current
  // place with count -1.
  int32_t count = mode == kZrSeekFromCurrent ? (backwards_ ? -1 : 1) : 0;
  for (;;) {
    const int result = cursor_->FilteredSeek(count, mode, *entry, 1, 0, progress_, statistic_.get());
    if (result == kEnd) {
      // Copied before Finish, whose Print reports this number.
      warnings_ = static_cast<uint32_t>(statistic_->warnings);
      Finish("QPNode-" + std::to_string(Node()->number));
      return nullptr;
    }
    if (result < 0) {
      error = result;
      return nullptr;
    }
    // Only entries the source holds as well.
    if (set == nullptr || set->Find(entry->ref) != nullptr) break;
    mode = kZrSeekFromCurrent;
    count = backwards_ ? -1 : 1;
  }
  // Counted after the check against the source, so entries that were passed over are not included.
  ++found_;
  return entry;
}

ZrQListEntry* ZrQP_RIF_Leaf::First(ZrQProgress* progress, ZrQListEntry* entry, int& error, unsigned short backwards) {
  error = 0;
  if (!initialised_ || IsFinished() || entry == nullptr) {
    error = kNoResult;
    return nullptr;
  }
  progress_ = progress;
  if (progress_ != nullptr) progress_->SetTotal(GetTotal());
  if (trace_ >= 2) Trace("start filtering for QPNode-" + std::to_string(Node()->number) + "\n");
  // Kept for Next, which has no direction argument of its own.
  backwards_ = backwards != 0;
  return Seek(backwards_ ? kZrSeekFromEnd : kZrSeekFromStart, entry, error);
}

ZrQListEntry* ZrQP_RIF_Leaf::Next(ZrQListEntry* entry, int& error) {
  error = 0;
  if (!initialised_ || IsFinished() || entry == nullptr) {
    error = kNoResult;
    return nullptr;
  }
  return Seek(kZrSeekFromCurrent, entry, error);
}

void ZrQP_RIF_Leaf::Print(std::string& text, uint16_t level) {
  ZrQPNode* node = Node();
  text += Head(Filter()->GetHost()->ClassName(node != nullptr ? node->task : nullptr));
  if (!IsFinished()) return;
  // From level 4 on the full statistic replaces the short counts.
  if (level >= 4 && statistic_ != nullptr) text += "\n" + statistic_->Print() + "\n";
  else text += Format2(", %ld found, %ld warns\n", static_cast<long>(found_), static_cast<long>(warnings_));
}

// Sub-reference filters: each source reference looked up as a key of the
// node's index.

ZrQP_RIF_SubRef::ZrQP_RIF_SubRef(ZrQPResultFilter* filter) : ZrQPResultIterFilter(filter) {}
ZrQP_RIF_SubRef::~ZrQP_RIF_SubRef() = default;

ZrQPNode* ZrQP_RIF_SubRef::Node() const { return Filter()->GetOwner()->cast2ZrQPNode(); }

// Prepares the look-up: the door to the node's index, the key sizes, and the task's class with its
// derived classes, against which InScope checks each hit.
int ZrQP_RIF_SubRef::Init() {
  ZrQPNode* node = Node();
  if (node == nullptr || node->index == nullptr || node->task == nullptr) return kNoResult;
  int error = 0;
  door_.reset(Filter()->GetHost()->CreateDoor(Filter()->GetBucket(), node, error));
  if (door_ == nullptr) return error != 0 ? error : -5115;
  index_ = node->index->GetLogicalIndexNumber();
  if (node->task->plan != nullptr) sortCount_ = node->task->plan->GetNumSorts();
  refSize_ = static_cast<uint32_t>(ZrQRefKey(door_->Types(), ZrRef()).size());
  ZrQueryBucket* bucket = Filter()->GetBucket();
  maxKeyLength_ = bucket != nullptr ? bucket->GetMaxKeyLength(node->index) : 0;
  // Without a bucket, or when it reports no length, the general maximum for index keys is used.
  if (maxKeyLength_ == 0) maxKeyLength_ = ZrINDEX_MAX_KEYLEN;
  key_.reserve(maxKeyLength_);
  taskClass_ = node->task->classId.number;
  derived_ = Filter()->GetHost()->DerivedClasses(node->task);
  initialised_ = true;
  return 0;
}

// One index may hold objects of several classes under the same key. A hit counts if it is valid
// and belongs to the task's class or one derived from it.
bool ZrQP_RIF_SubRef::InScope(const ZrRef& ref) const {
  if (ref.IsValid() == 0) return false;
  if (ref.classId.number == taskClass_) return true;
  return derived_ != nullptr && derived_->IsDerivedFrom(ref.classId) != 0;
}

// Fills the caller's entry for a hit. The sort values come from the source entry whose reference
// was the key, not from the object found.
ZrQListEntry* ZrQP_RIF_SubRef::Build(const ZrRef& found, ZrQListEntry* entry, bool duplicate) {
  entry->ref = found;
  entry->flags = ZrQListEntry::kInitialFlags;
  if (sortCount_ != 0 && entry->sortValues != nullptr && current_ != nullptr && current_->sortValues != nullptr)
    ZrQCopySortValues(entry->sortValues, current_->sortValues, sortCount_);
  ++found_;
  if (duplicate) ++duplicates_;
  ZrQPNode* node = Node();
  // The index alone does not settle such a condition, so the exact bit is cleared and the entry
  // counted as a warning. A task filter further up matches entries without this bit against its
  // condition.
  if (node->condition != nullptr && (node->condition->flags & kZrElemCheck) != 0) {
    entry->flags &= static_cast<uint16_t>(~1u);
    ++warnings_;
  }
  if (trace_ >= 40) {
    ZrString foundText, keyText;
    found.PrintToZrString(foundText, nullptr);
    current_->ref.PrintToZrString(keyText, nullptr);
    Trace("QPNode-" + std::to_string(node->number) + "-Filter found : " +
          (foundText.StrGet() != nullptr ? foundText.StrGet() : "") + " of key : " +
          (keyText.StrGet() != nullptr ? keyText.StrGet() : "") + (duplicate ? " is duplicate" : "") + "\n");
  }
  return entry;
}

// Takes source references one by one and looks each up as a key, until a hit lies in scope. The
// door stays on that hit for Next to go on from. Say the first reference has hits X and Y and the
// second none: First returns X, Next returns Y as a duplicate, and the following Next runs out of
// source entries and finishes.
ZrQListEntry* ZrQP_RIF_SubRef::Search(ZrQListEntry* source, ZrQListEntry* entry, int& error) {
  ZrQPResultIter* sourceIter = Filter()->GetSource();
  for (current_ = source; current_ != nullptr; current_ = sourceIter->Next(&sourceEntry_, error)) {
    if ((error = Step()) != 0) return nullptr;
    ++sourceRefs_;
    key_ = ZrQRefKey(door_->Types(), current_->ref);
    ZrFilterEntry at;
    int result = door_->Position(index_, key_.data(), static_cast<uint32_t>(key_.size()), 0, at);
    // Position may stop on a different key if this one has no entries, so the key is compared
    // before the first hit as well as after each step.
    while (result == 0 && door_->CompareKeys(index_, at.key.data(), static_cast<uint32_t>(at.key.size()), key_.data(),
                                             static_cast<uint32_t>(key_.size())) == 0) {
      ++compares_;
      if (InScope(at.ref)) return Build(at.ref, entry, false);
      result = door_->Step(index_, 0, at);
    }
    // Reaching the end of the index only means that this key has no more entries; the loop goes on
    // with the next source reference.
    if (result != 0 && result != kEnd) {
      error = result;
      return nullptr;
    }
  }
  // The loop also ends when the source fails. The filter is then not marked as finished, and the
  // caller sees the error.
  if (error != 0) return nullptr;
  Finish("QPNode-" + std::to_string(Node()->number));
  return nullptr;
}

ZrQListEntry* ZrQP_RIF_SubRef::First(ZrQProgress* progress, ZrQListEntry* entry, int& error,
                                     unsigned short backwards) {
  error = 0;
  ZrQPResultIter* source = Filter()->GetSource();
  if (!initialised_ || IsFinished() || source == nullptr || entry == nullptr) {
    error = kNoResult;
    return nullptr;
  }
  progress_ = progress;
  StartProgress(progress_, source);
  if (trace_ >= 2) Trace("start filtering for QPNode-" + std::to_string(Node()->number) + "\n");
  // The source gets no progress object, since this filter reports the steps itself. The direction
  // applies to the source; hits under one key come in the same order either way.
  ZrQListEntry* first = source->First(nullptr, &sourceEntry_, error, backwards);
  if (error != 0) return nullptr;
  return Search(first, entry, error);
}

ZrQListEntry* ZrQP_RIF_SubRef::Next(ZrQListEntry* entry, int& error) {
  error = 0;
  ZrQPResultIter* source = Filter()->GetSource();
  // Without a current source entry there is no key to go on with, so First must have returned an
  // entry before.
  if (!initialised_ || IsFinished() || source == nullptr || entry == nullptr || current_ == nullptr) {
    error = kNoResult;
    return nullptr;
  }
  // A further entry of the current key.
  ZrFilterEntry at;
  // Goes on from where the last hit left the door. Hits found here share their source reference
  // with an earlier one and are marked as duplicates; when the key has no more, the source moves
  // on.
  int result = door_->Step(index_, 0, at);
  while (result == 0 && door_->CompareKeys(index_, at.key.data(), static_cast<uint32_t>(at.key.size()), key_.data(),
                                           static_cast<uint32_t>(key_.size())) == 0) {
    ++compares_;
    if (InScope(at.ref)) return Build(at.ref, entry, true);
    result = door_->Step(index_, 0, at);
  }
  if (result != 0 && result != kEnd) {
    error = result;
    return nullptr;
  }
  ZrQListEntry* next = source->Next(&sourceEntry_, error);
  if (error != 0) return nullptr;
  return Search(next, entry, error);
}

// Sets the number of key comparisons against the number of entries in the index, which is read
// from the bucket at this point.
void ZrQP_RIF_SubRef::Print(std::string& text, uint16_t) {
  ZrQPNode* node = Node();
  text += Head(Filter()->GetHost()->ClassName(node != nullptr ? node->task : nullptr));
  if (!IsFinished()) return;
  int error = 0;
  ZrQueryBucket* bucket = Filter()->GetBucket();
  const uint32_t entries = bucket != nullptr && node != nullptr ? bucket->GetIndexCount(node->index, error) : 0;
  text += Format2("\n    compares\t: %ld of %ld\n", static_cast<long>(compares_), static_cast<long>(entries));
  text += Format("    found\t: %ld\n", static_cast<long>(found_));
  text += Format("    ..warns\t: %ld\n", static_cast<long>(warnings_));
  text += Format("    ..in duplst\t: %ld\n", static_cast<long>(duplicates_));
  text += Format("    source refs\t: %ld\n", static_cast<long>(sourceRefs_));
}

// Task filters: the source's entries matched against the task's condition.

ZrQP_RIF_Task::ZrQP_RIF_Task(ZrQPResultFilter* filter) : ZrQPResultIterFilter(filter) {}
ZrQP_RIF_Task::~ZrQP_RIF_Task() = default;

ZrQPTask* ZrQP_RIF_Task::Task() const { return Filter()->GetOwner()->cast2ZrQPTask(); }

int ZrQP_RIF_Task::Init() {
  ZrQPTask* task = Task();
  if (task == nullptr) return kNoResult;
  int error = 0;
  door_.reset(Filter()->GetHost()->CreateDoor(Filter()->GetBucket(), nullptr, error));
  // A host may give no door without reporting an error; matching then runs with a null door.
  if (door_ == nullptr && error < 0) return error;
  ZrQPResultIter* source = Filter()->GetSource();
  ZrQPlanElem* sourceOwner = source != nullptr ? OwnerOf(source->GetResult()) : nullptr;
  // Compares the addresses of the conditions, not their contents. If the source already worked on
  // this very condition, Search can skip the match for entries that are marked exact.
  covers_ = sourceOwner != nullptr && sourceOwner->condition != nullptr && sourceOwner->condition == task->condition;
  if (covers_) flags_ |= kWholeCondition;
  initialised_ = true;
  return 0;
}

// Copies each source entry into the caller's entry and returns the first that satisfies the task's
// condition. The caller's entry is overwritten for rejected ones too, so it is meaningful only
// when the result is not null.
ZrQListEntry* ZrQP_RIF_Task::Search(ZrQListEntry* source, ZrQListEntry* entry, int& error) {
  ZrQPTask* task = Task();
  ZrQPResultIter* sourceIter = Filter()->GetSource();
  const uint16_t sorts = task->plan != nullptr ? task->plan->GetNumSorts() : 0;
  const ZrQSortValueDesc* descs = task->plan != nullptr ? task->plan->GetSortValueDescs() : nullptr;
  for (ZrQListEntry* at = source; at != nullptr; at = sourceIter->Next(&sourceEntry_, error)) {
    if ((error = Step()) != 0) return nullptr;
    ++seen_;
    entry->ref = at->ref;
    entry->flags = at->flags;
    if (sorts != 0 && entry->sortValues != nullptr && at->sortValues != nullptr)
      ZrQCopySortValues(entry->sortValues, at->sortValues, sorts);
    bool matched = true;
    // Matching is skipped only if the source covers the condition and the entry is exact. For
    // three entries with exact bits 1, 0 and 1 from a covering source, just the second is
    // compared, so compares_ ends at 1 and seen_ at 3.
    if (!covers_ || (at->flags & 1) == 0) {
      ++compares_;
      int status = 0;
      const int truth = ZrFilterData::_match(door_.get(), nullptr, nullptr, nullptr, task->condition, *entry, nullptr,
                                             0, nullptr, status, sorts, descs, matchFlags_);
      // The match has three outcomes: negative is an error, 0 a mismatch and positive a match.
      if (truth < 0) {
        error = truth;
        return nullptr;
      }
      matched = truth > 0;
      // The condition has now been checked in full, so later stages need not do it again.
      if (matched) entry->flags |= 1;
    }
    if (matched) {
      ++found_;
      return entry;
    }
  }
  if (error != 0) return nullptr;
  Finish("QPTask-" + std::to_string(task->number));
  return nullptr;
}

ZrQListEntry* ZrQP_RIF_Task::First(ZrQProgress* progress, ZrQListEntry* entry, int& error, unsigned short backwards) {
  error = 0;
  ZrQPResultIter* source = Filter()->GetSource();
  if (!initialised_ || IsFinished() || source == nullptr || entry == nullptr) {
    error = kNoResult;
    return nullptr;
  }
  progress_ = progress;
  StartProgress(progress_, source);
  if (trace_ >= 2) Trace("start filtering for QPTask-" + std::to_string(Task()->number) + "\n");
  ZrQListEntry* first = source->First(nullptr, &sourceEntry_, error, backwards);
  if (error != 0) return nullptr;
  return Search(first, entry, error);
}

ZrQListEntry* ZrQP_RIF_Task::Next(ZrQListEntry* entry, int& error) {
  error = 0;
  ZrQPResultIter* source = Filter()->GetSource();
  if (!initialised_ || IsFinished() || source == nullptr || entry == nullptr) {
    error = kNoResult;
    return nullptr;
  }
  // The source keeps its own position, so going on needs no state here beyond sourceEntry_.
  ZrQListEntry* next = source->Next(&sourceEntry_, error);
  if (error != 0) return nullptr;
  return Search(next, entry, error);
}

void ZrQP_RIF_Task::Print(std::string& text, uint16_t) {
  ZrQPTask* task = Task();
  if (!IsFinished()) {
    text += ", Filter is active";
    return;
  }
  text += Head(Filter()->GetHost()->ClassName(task));
  text += Format2("\n    compares\t: %ld of %ld\n", static_cast<long>(compares_), static_cast<long>(seen_));
  text += Format("    found\t: %ld\n", static_cast<long>(found_));
  // Entries that were read but not returned: 10 seen and 7 found give 3.
  text += Format("    fails\t: %ld\n", static_cast<long>(seen_ - found_));
}
