// The service's index query and selectivity estimate: the query runs the
// range scan over the bounds of the query request, turns every
// candidate (source list, class scope) into a compare argument for the
// filter tree, hands matches to the request's result list, traces
// to the console by the query's trace level and leaves the scan state; the
// estimate asks the type manager with the tree's first and last keys.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "idxerrcodes.h"
#include "xfile.h"
#include "xobjmgr.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrconsole.h"
#include "zrimage.h"
#include "zridxbounds.h"
#include "zrmimidx.h"
#include "zrmimscan.h"
#include "zrport.h"
#include "zrqrecords.h"
#include "zrqtree.h"
#include "zrstring.h"
#include "zrthrmgr.h"
#include "zrtypecmp.h"
#include "zrtypemgr.h"

namespace {

const char kQueryTag[] = "ZrBPlusTreeIndexService::Query";
// Longest key handled here. The zeroed 256-byte buffers take at most this many bytes, so a copied
// key is followed by zeros.
const uint32_t kMaxKey = 254;
const int kNullArgument = -2002;

// The trace goes to the process console.
class Trace {
 public:
  // Above is strict: level 4 passes Above(3) and level 3 does not. Without a console it answers
  // false, and Out dereferences the console pointer, so call Out only after Above has answered
  // true.
  explicit Trace(uint16_t level) : level_(level), console_(GetConsole()) {}
  bool Above(uint16_t level) const { return console_ != nullptr && level_ > level; }
  smp_io& Out() { return *console_; }
  uint16_t Level() const { return level_; }

 private:
  uint16_t level_;
  smp_io* console_;
};

void PrintTree(smp_io& out, ZrQTree* tree) {
  if (tree == nullptr) {
    out << "<nil>";
    return;
  }
  ZrString text;
  tree->Print(text);
  out << text;
}

// "<", ">", "=" for bound flag bits 1, 2 and 0, a blank and the key.
std::string BoundText(IM* im, const ZrMimScanBound& bound, bool lower) {
  // LESS together with INCLUSIVE gives "<= " before the key text. An open end has a null key and
  // shows as nil.
  const unsigned char* key = lower ? bound.lower : bound.upper;
  const uint16_t flags = lower ? bound.lowerFlags : bound.upperFlags;
  std::string text;
  if (flags & ZR_BOUND_LESS) text += "<";
  if (flags & ZR_BOUND_GREATER) text += ">";
  if (flags & ZR_BOUND_INCLUSIVE) text += "=";
  text += " ";
  if (key == nullptr || im == nullptr) return text + "<nil>";
  // KeyText gets no length, so a bound shorter than the tree's key has to be followed by zeros
  // here.
  unsigned char padded[256] = {};
  const uint32_t length = lower ? bound.lowerLength : bound.upperLength;
  std::memcpy(padded, key, length < kMaxKey ? length : kMaxKey);
  return text + im->KeyText(padded);
}

// The compared width of a key of one 32-bit number.
const uint32_t kNumberWidth = 4;

// Whether an index key of one whole signed 32-bit number is compared by the
// index as a filter's comparison of such a number compares it: the type's
// own compare, ascending, in the key form (0x81) that the comparison reads.
bool ComparesAsNumbers(const idxmgm_t* layout) {
  if (layout == nullptr || layout->file == nullptr || layout->keyLength != kNumberWidth) return false;
  const XKeyCompare keys(*layout);
  return keys.LongNumbers() && !keys.Descending() && keys.WholeFor(kNumberWidth, kNumberWidth) &&
         static_cast<unsigned char>(layout->file->byteOrder | kZrFormatKey) == (kZrFormatKey | 0x01);
}

// A comparison that holds for every key the bound lets through: a plain
// compare of the one number (not negated, no key part, no pattern bits)
// against the bound's own key on its side, with the bound's inclusivity.
// Both compare the first four bytes of their longer images alone.
// `lower` and `upper` note the sides taken, each at most once.
bool ImpliedByBound(ZrQTree* tree, const ZrMimScanBound& bound, bool& lower, bool& upper) {
  ZrQTElem* element = tree != nullptr ? tree->cast2ZrQTElem() : nullptr;
  ZrMemberElem* member = element != nullptr ? element->cast2ZrMemberElem() : nullptr;
  ZrTypeElem* compare = member != nullptr ? member->cast2ZrTypeElem() : nullptr;
  if (compare == nullptr || compare->cast2ZrSortElem() != nullptr) return false;
  if ((compare->flags & kZrElemIndexed) == 0 || (compare->flags & kZrElemHidden) != 0) return false;
  if (compare->keyPart >= 0 || compare->negated != 0 || compare->key == nullptr || compare->types == nullptr)
    return false;
  if (compare->type != kZrTypeLong || compare->count != 1 || compare->keyLength < kNumberWidth ||
      (compare->op & ~7u) != 0 || compare->types->CmpFuncPtrGet(compare->type) != &LongCompare)
    return false;
  const unsigned relations = compare->op & 7u;
  const bool below = relations == 2 || relations == 3;  // less, less or equal
  const bool above = relations == 4 || relations == 5;  // greater, greater or equal
  const unsigned char* key = below ? bound.upper : bound.lower;
  const uint32_t length = below ? bound.upperLength : bound.lowerLength;
  const uint16_t flags = below ? bound.upperFlags : bound.lowerFlags;
  bool& taken = below ? upper : lower;
  if ((!below && !above) || taken || key == nullptr || length < kNumberWidth) return false;
  if (((flags & ZR_BOUND_INCLUSIVE) != 0) != ((relations & 1u) != 0)) return false;
  if (std::memcmp(key, compare->key, kNumberWidth) != 0) return false;
  taken = true;
  return true;
}

// Whether the filter is true on every key of the bound, so that it need
// not be asked: one such comparison, or two joined by and.
bool FilterImpliedByBound(ZrQTree* filter, const ZrMimScanBound& bound, const idxmgm_t* layout) {
  if (filter == nullptr || !ComparesAsNumbers(layout)) return false;
  bool lower = false, upper = false;
  ZrQTElem* element = filter->cast2ZrQTElem();
  ZrBoolOpElem* op = element != nullptr ? element->cast2ZrBoolOpElem() : nullptr;
  if (op == nullptr) return ImpliedByBound(filter, bound, lower, upper);
  if (op->kind != kZrKindAnd || op->cast2ZrAndElem() == nullptr || (op->flags & kZrElemHidden) != 0) return false;
  return ImpliedByBound(op->left, bound, lower, upper) && ImpliedByBound(op->right, bound, lower, upper);
}

// The query's side of the scan.
class QuerySink final : public ZrMimScanSink {
 public:
  // The query, the tree and the bounds are borrowed and must outlive the sink; the sort array is
  // its own. The array stays null when there is nothing to sort by or the allocation fails, which
  // ClearSorts allows for.
  QuerySink(ZrQSpec& query, IM* im, bool extent, const std::vector<ZrMimScanBound>& bounds, ZrBase* base)
      : query_(query),
        im_(im),
        extent_(extent),
        bounds_(bounds),
        trace_(query.traceLevel),
        sorts_(query.sortCount > 0 ? new (std::nothrow) ZrQSortValue[query.sortCount] : nullptr),
        threads_(base != nullptr ? base->ThreadMgr() : nullptr) {}

  void Total(uint32_t count) override { query_.SetTotalOfSection(count); }
  // A report that may reach the application is made outside the walk's
  // hold; a quiet position asks nothing.
  int Progress(uint32_t count) override {
    ZrQProgress* progress = query_.progress;
    if (progress == nullptr || progress->Quiet(count)) return 0;
    XWalkHold::Outside outside(walkHold);
    return progress->SetProgress(count);
  }

  // With several bounds, each bound's pre-trees (first: the bound's own
  // condition, last: the part to hide, covering: the filter to use) take
  // part; the first is the pre-condition and is switched on for the bound.
  void BeginBound(size_t index) override {
    filter_ = query_.filter;
    hide_ = pre_ = nullptr;
    implied_ = false;
    ZrIdxTreeArgs* args = query_.treeArgs;
    if (args == nullptr || args->GetNum() <= 1) {
      implied_ = index < bounds_.size() && FilterImpliedByBound(filter_, bounds_[index], im_ != nullptr ? im_->Tree() : nullptr);
      return;
    }
    ZrQTree *first = nullptr, *last = nullptr, *covering = nullptr;
    if (args->CalcPreQTrees(static_cast<long>(index)) == 0) args->GetPreQTrees(first, last, covering);
    if (first == nullptr) return;
    if (covering != nullptr) filter_ = covering;
    hide_ = last;
    pre_ = first;
    if (trace_.Above(3) || (trace_.Above(1) && pre_ != filter_)) {
      if (index == 0) {
        trace_.Out() << "Index-Precondition :\n";
        PrintTree(trace_.Out(), filter_);
        trace_.Out() << "\n";
      }
      trace_.Out() << "Precondition of boundary " << static_cast<unsigned long>(index) << " :\n";
      PrintTree(trace_.Out(), pre_);
      trace_.Out() << "\n";
    }
    pre_->SetCovered(1);
  }

  int Match(const unsigned char* key, uint32_t keyLength, const unsigned char* data, uint32_t dataLength) override {
    ZrBPlusTreeIndexService::LoadEntryRef(ref_, extent_, key, keyLength, data, dataLength);
    listed_ = nullptr;
    if (query_.sourceList != nullptr) {
      int status = 0;
      if ((listed_ = query_.sourceList->Find(ref_, status)) == nullptr) return ZR_SCAN_NO_CANDIDATE;
    }
    if (OutOfScope(ref_)) return ZR_SCAN_NO_CANDIDATE;
    ClearSorts();
    const bool filtered = Filtered(keyLength);
    const bool before = Before();
    int matched = 1;
    // The key as the trees' candidate, made only when a tree is asked.
    if (filtered || before) {
      ZrQTXCmpArgs args(key, keyLength, query_.sortDescs, sorts_.get());
      int status = 0;
      if (filtered) matched = filter_->Match(&args, &status);
      if (matched > 0 && before) {
        if (hide_ != nullptr) hide_->Hide(1);
        matched = pre_->Match(&args, &status);
        if (hide_ != nullptr) hide_->Hide(0);
      }
    }
    if (trace_.Above(49) && im_ != nullptr) TraceCompare(key, keyLength, matched);
    if (matched < 0) return matched;
    return matched > 0 ? ZR_SCAN_MATCH : ZR_SCAN_NO_MATCH;
  }

  int Add(const unsigned char*, uint32_t, const unsigned char*, uint32_t, int& warning) override {
    AddHeld();
    ZrQListEntry entry(sorts_.get(), ref_);
    if (listed_ != nullptr) {
      entry.Assign(*listed_, query_.sortCount);
      if ((listed_->flags & 1) == 0) warning = ZR_SCAN_WARNING;
    }
    const int answer = query_.Add(entry, warning == ZR_SCAN_WARNING ? 1 : 0);
    entry.sortValues = nullptr;
    return answer;
  }

  // The calls of one entry made here on this type: the rows of a range
  // come without a call each for the progress, the check and the add.
  int Take(const unsigned char* key, uint32_t keyLength, const unsigned char* data, uint32_t dataLength,
           ZrMimScanStats& stats) override {
    return ZrMimScanTake(*this, key, keyLength, data, dataLength, stats);
  }
  // A stretch whose entries need neither a source list, sort values, a
  // tree to ask nor a trace is taken as plain rows: each a match unless
  // its class is out of scope, added as its reference alone.
  int TakeRun(const ZrMimScanStretch& stretch, uint32_t mask, uint32_t& visited, bool& due,
              ZrMimScanStats& stats) override {
    if (!Plain(stretch.keyLength)) return ZrMimScanTakeRun(*this, stretch, mask, visited, due, stats);
    return TakePlainRun(stretch, mask, visited, due, stats);
  }
  // Plain takes ask no tree, list or trace; without classes derived from
  // the query's, which the dictionary may be asked about, nothing else.
  bool TakesHeld(uint32_t keyLength) const override { return Plain(keyLength) && query_.derived == nullptr; }

  void EndBound(size_t index, int result, const ZrMimScanStats& stats) override {
    AddHeld();
    if (pre_ != nullptr) pre_->SetCovered(0);
    if (!trace_.Above(3)) return;
    smp_io& out = trace_.Out();
    out << "MIMService::Query statistic : err = " << result;
    out << "\n    checked     : " << static_cast<unsigned long>(stats.checked) << " of "
        << static_cast<unsigned long>(stats.total);
    out << "\n    num of hits : " << static_cast<unsigned long>(stats.hits) << " of "
        << static_cast<unsigned long>(stats.compares) << " compares";
    if (stats.duplicates > 0) out << " (" << static_cast<unsigned long>(stats.duplicates) << " duplicates)";
    out << "\n    .. of warns : " << static_cast<unsigned long>(stats.warnings);
    out << "\n    lower bound : " << BoundText(im_, bounds_[index], true).c_str();
    out << "\n    upper bound : " << BoundText(im_, bounds_[index], false).c_str();
    out << "\n    source list : " << (query_.sourceList != nullptr ? "YES" : "NO") << " with "
        << (query_.sourceList != nullptr ? query_.sourceList->GetNum() : 0ul) << " entries\n";
  }

  // The process's one section or the database's single reader level, when
  // the thread holds just that; else nothing is given up.
  void Yield() override { ZrReleaseControlTemporary(threads_, kQueryTag); }

 private:
  // The rows of a plain stretch, taken as ZrMimScanTakeRun takes them
  // with Match and Add: no source list (no listed entry), no sort values
  // to clear, no tree to ask, no trace. The references of the matches
  // gather in the sink's batch, which goes to the result list in one add
  // when it is full, before any other add and at the end of the bound
  // (AddHeld), over stretches one after the other: the list holds the
  // same rows in the same order. An add with every entry compared leaves
  // the entry flags as they were made.
  int TakePlainRun(const ZrMimScanStretch& stretch, uint32_t mask, uint32_t& visited, bool& due,
                   ZrMimScanStats& stats) {
    batchStats_ = &stats;
    // The counters and the batch's fill stay in locals while the rows are
    // taken (a reference made in the batch could otherwise be taken to
    // change them, so that each row would load and store them again); they
    // are written back before the batch goes to the list and where the
    // stretch ends.
    Counts counts{stats.checked, stats.compares, held_};
    const auto store = [&] {
      stats.checked = counts.checked;
      stats.compares = counts.compares;
      held_ = counts.held;
    };
    // References that lie in their rows' data as stored (no extent, data
    // long enough for one) with no class scope to ask take the loop that
    // answers those questions once.
    const bool stored = !extent_ && query_.derived == nullptr && stretch.dataLength >= kZrRefImageSize;
    // The progress is asked once for how many positions ahead report
    // nothing; those are passed over, and the last of them is taken at
    // the end of their run as the report of each would have taken it.
    ZrQProgress* const progress = query_.progress;
    unsigned long quiet = 0, lastQuiet = 0;
    bool untaken = false;
    const auto takeQuiet = [&] {
      if (untaken) progress->Quiet(lastQuiet);
      untaken = false;
    };
    const uint32_t count = stretch.count;
    uint32_t i = 0;
    while (i < count) {
      // The rows up to `stop` are taken in one loop: a row the progress
      // asks to report, alone after its report; else the rest of the
      // quiet positions, none of which reports (`quietRows`).
      uint32_t stop = count;
      bool quietRows = false;
      if (progress != nullptr) {
        if (quiet == 0) {
          takeQuiet();
          quiet = progress->QuietAhead(counts.checked);
        }
        if (quiet == 0) {
          visited = i + 1;
          store();
          if (Progress(counts.checked) != 0) {
            takeQuiet();
            AddHeld();
            return ZR_SCAN_STOPPED;
          }
          stop = i + 1;
        } else {
          stop = quiet < count - i ? i + static_cast<uint32_t>(quiet) : count;
          quiet -= stop - i;
          quietRows = untaken = true;
        }
      }
      const RowsEnd end = stored ? TakeRows<true>(stretch, mask, i, stop, counts)
                                 : TakeRows<false>(stretch, mask, i, stop, counts);
      if (end != RowsEnd::kTaken) {
        // Row i stopped the stretch: before its take (the stop flag) or
        // after it (a yield is due).
        visited = i + 1;
        if (quietRows) lastQuiet = end == RowsEnd::kStopped ? counts.checked : counts.checked - 1;
        store();
        takeQuiet();
        if (end == RowsEnd::kStopped) {
          AddHeld();
          return ZR_SCAN_STOPPED;
        }
        due = true;
        return 0;
      }
      // The last quiet position passed over, as its row's report took it.
      if (quietRows) lastQuiet = counts.checked - 1;
    }
    if (count > 0) visited = count;
    store();
    takeQuiet();
    return 0;
  }
  // The counters of the rows taken and the batch's fill.
  struct Counts {
    uint32_t checked, compares, held;
  };
  enum class RowsEnd { kTaken, kStopped, kDue };
  // The rows `i` .. `stop` of the stretch into the batch, which goes to
  // the list whenever it is full; `i` ends at the row that ended them
  // (the stop flag, before its take; a due yield, after it), else at
  // `stop`. kStored: references stored in the rows' data, no class scope.
  template <bool kStored>
  __attribute__((always_inline)) RowsEnd TakeRows(const ZrMimScanStretch& stretch, uint32_t mask, uint32_t& at,
                                                  uint32_t stop, Counts& counts) {
    ZrRef* const batch = reinterpret_cast<ZrRef*>(room_);
    const unsigned char* const keys = stretch.key;
    const unsigned char* const data = stretch.data;
    const size_t keyStride = stretch.keyStride, stride = stretch.stride;
    const uint32_t keyLength = stretch.keyLength;
    const uint32_t dataLength = kStored ? kZrRefImageSize : stretch.dataLength;
    const bool extent = kStored ? false : extent_;
    uint32_t checked = counts.checked, compares = counts.compares, held = counts.held;
    RowsEnd end = RowsEnd::kTaken;
    uint32_t i = at;
    for (; i < stop; ++i) {
      if (ZrMimServiceStopped()) {
        end = RowsEnd::kStopped;
        break;
      }
      ++checked;
      ZrRef& ref = *new (batch + held) ZrRef;
      ZrBPlusTreeIndexService::LoadEntryRef(ref, extent, keys + i * keyStride, keyLength, data + i * stride,
                                            dataLength);
      if (kStored || !OutOfScope(ref)) {
        ++compares;
        if (++held == kBatch) {
          held_ = held;
          AddHeld();
          held = 0;
        }
      }
      if ((checked & mask) == 0) {
        end = RowsEnd::kDue;
        break;
      }
    }
    at = i;
    counts = Counts{checked, compares, held};
    return end;
  }
  // The batch's rows into the result list, counted in the stats of the
  // stretches that took them.
  void AddHeld() {
    if (held_ == 0) return;
    const uint32_t added = query_.AddRows(reinterpret_cast<const ZrRef*>(room_), held_, plainFlags_);
    batchStats_->hits += added;
    batchStats_->duplicates += held_ - added;
    held_ = 0;
  }
  // Whether entries with keys of `keyLength` need neither a source list,
  // sort values, a tree to ask nor a trace.
  bool Plain(uint32_t keyLength) const {
    return query_.sourceList == nullptr && sorts_ == nullptr && !Filtered(keyLength) && !Before() &&
           !(trace_.Above(49) && im_ != nullptr);
  }
  // A class outside the query's scope.
  bool OutOfScope(const ZrRef& ref) const {
    return query_.derived != nullptr && ref.classId.number != query_.classId.number &&
           query_.derived->IsDerivedFrom(ref.classId) == 0;
  }
  // Whether the filter is asked: not where the bound already implies that
  // it is true on the key.
  bool Filtered(uint32_t keyLength) const {
    return filter_ != nullptr && !(implied_ && keyLength == kNumberWidth);
  }
  // Whether the bound's pre-condition is asked.
  bool Before() const { return pre_ != nullptr && pre_ != filter_; }
  // The trace of one candidate's compare, out of the rows' way.
  __attribute__((noinline)) void TraceCompare(const unsigned char* key, uint32_t keyLength, int matched) {
    unsigned char padded[256] = {};
    std::memcpy(padded, key, keyLength < kMaxKey ? keyLength : kMaxKey);
    trace_.Out() << "    compare " << im_->KeyText(padded).c_str() << " --> " << matched << "\n";
  }
  // The sort values are reused from candidate to candidate.
  void ClearSorts() {
    for (unsigned short i = 0; sorts_ != nullptr && i < query_.sortCount; ++i) {
      std::free(sorts_[i].value);
      sorts_[i].value = nullptr;
      sorts_[i].length = 0;
      sorts_[i].flags = 0;
    }
  }

  ZrQSpec& query_;
  IM* im_;
  bool extent_;
  const std::vector<ZrMimScanBound>& bounds_;
  Trace trace_;
  std::unique_ptr<ZrQSortValue[]> sorts_;
  ZrThreadMgr* threads_;
  ZrQTree* filter_ = nullptr;
  ZrQTree* hide_ = nullptr;
  ZrQTree* pre_ = nullptr;
  bool implied_ = false;  // the filter holds on every key of the bound
  ZrRef ref_;
  ZrQListEntry* listed_ = nullptr;
  // The plain rows taken and not yet added: room for the references, each
  // made as its row comes, their number, their entry flags and the stats
  // that count them.
  static constexpr uint32_t kBatch = 256;
  alignas(ZrRef) unsigned char room_[kBatch * sizeof(ZrRef)];
  uint32_t held_ = 0;
  const uint16_t plainFlags_ = ZrQListEntry(nullptr, ZrRef()).flags;
  ZrMimScanStats* batchStats_ = nullptr;
};

}  // namespace

// Checks the index, reads its descriptors, collects the bounds and runs the scan with a QuerySink.
// A failed check or a null query returns its code unmapped, with no scan state set; later errors
// go through Map and leave scanState at -1.
int ZrBPlusTreeIndexService::Query(const ZrIndexSpec* spec, ZrQSpec* query) {
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  if (query == nullptr) return kNullArgument;
  Trace trace(query->traceLevel);
  ZrIdxTreeArgs* args = query->treeArgs;
  // No tree arguments means no bounds; the scan of an existing tree then visits no entry and ends
  // in state 3.
  const long count = args != nullptr ? args->GetNum() : 0;
  if (trace.Above(3)) {
    trace.Out() << "QTree :\n";
    PrintTree(trace.Out(), query->filter);
    trace.Out() << "\n";
  }
  if (trace.Above(4)) trace.Out() << "BoundsNum : " << count << "\n";
  query->scanState = 1;
  XTreeStatus status;
  std::vector<membdsc_t> members;
  std::string name;
  result = ReadDescriptors(own, members, status, &name);
  if (result < 0) {
    query->scanState = -1;
    return Map(result);
  }
  if (trace.Above(2)) trace.Out() << "Query uses Index :" << name.c_str() << "\n";
  // The ranges, held for the scan.
  std::vector<std::unique_ptr<ZrTreeBounds>> held;
  // These bounds keep bare pointers into the ranges in held. Each range is a heap object of its
  // own, so the pointers stay good while the vector grows, and held must live until the scan is
  // over.
  std::vector<ZrMimScanBound> bounds;
  for (long j = 0; j < count; ++j) {
    std::unique_ptr<ZrTreeBounds> range(new (std::nothrow) ZrTreeBounds);
    if (range == nullptr || (result = args->Get(j, *range)) < 0) {
      query->scanState = -1;
      return Map(range == nullptr ? ERR_X_NO_MEMORY : result);
    }
    ZrMimScanBound bound;
    // A missing end leaves the bound's pointer as constructed. The scan reads null as open: it
    // starts at the first key or runs to the last.
    if (range->lower != nullptr) {
      bound.lower = reinterpret_cast<const unsigned char*>(range->lower);
      bound.lowerLength = range->lowerLength;
      bound.lowerFlags = range->lowerKind;
    }
    if (range->upper != nullptr) {
      bound.upper = reinterpret_cast<const unsigned char*>(range->upper);
      bound.upperLength = range->upperLength;
      bound.upperFlags = range->upperKind;
    }
    bounds.push_back(bound);
    held.push_back(std::move(range));
  }
  IM* im = manager_->GetMIM().Tree(own->tree);
  QuerySink sink(*query, im, IsExtent(own), bounds, base_);
  ZrMimScanStats stats;
  result = ZrMimIndexScan(*manager_, Resource(), own->tree, bounds, sink, stats);
  query->scanState = stats.scanState;
  if (trace.Above(2))
    trace.Out() << "MIMService::Query found " << static_cast<unsigned long>(stats.hits) << " results\n";
  return Map(result);
}

// Estimates the hits as a fraction of the entries. The type manager derives the fraction from the
// condition and the tree's first and last keys; 0.25 of 2000 entries gives 500. An empty tree
// gives 0 without asking it.
int ZrBPlusTreeIndexService::EvaluateIndex(const ZrIndexSpec* spec, ZrEvalIndexSpec* condition, float& estimate) {
  estimate = 0;
  if (condition == nullptr) return ERR_ZR_NO_EVAL_SPEC;
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  ZrTransactionResource* resource = Resource();
  transaction_cru_t* cursor = nullptr;
  result = manager_->CruCreate(resource, cursor, own->tree);
  if (result < 0) return Map(result);
  const uint32_t entries = manager_->NumberOfEntries(resource, own->tree);
  if (entries > 0) {
    ZrIdxBounds range;
    range.upper = static_cast<char*>(zrport::Allocate(kMaxKey));
    range.lower = static_cast<char*>(zrport::Allocate(kMaxKey));
    unsigned char data[256];
    uint32_t upperLength = kMaxKey, lowerLength = kMaxKey, dataLength = sizeof data;
    // The outcome of Last is carried into first, so First is not called after a failure.
    int last = range.upper == nullptr || range.lower == nullptr
                   ? ERR_X_NO_MEMORY
                   : manager_->Last(resource, own->tree, *cursor, upperLength,
                                    reinterpret_cast<unsigned char*>(range.upper), dataLength, data);
    dataLength = sizeof data;
    int first = last < 0 ? last
                         : manager_->First(resource, own->tree, *cursor, lowerLength,
                                           reinterpret_cast<unsigned char*>(range.lower), dataLength, data);
    if (last == 0 && first == 0) {
      range.upperLength = static_cast<uint8_t>(upperLength);
      range.lowerLength = static_cast<uint8_t>(lowerLength);
      // Of a compound key only the first component takes part.
      IM* im = manager_->GetMIM().Tree(own->tree);
      const idxmgm_t* tree = im != nullptr ? im->Tree() : nullptr;
      // Member 0 is then the header and member 1 the first component, whose width becomes the
      // length of both keys. With a width of 8 the type manager is given 8 bytes of each.
      if (tree != nullptr && tree->memberCount > 1 && (tree->members[0].type & X_MEMBER_HEADER) != 0)
        range.lowerLength = range.upperLength = tree->members[1].width;
      const float fraction = base_->GetTypeMgr()->EvalAndBound(condition->type, &range, condition->flags,
                                                               condition->value, condition->op, condition->length,
                                                               condition->bounds, nullptr);
      estimate = fraction * static_cast<float>(entries);
      if (condition->bounds != nullptr) {
        // A kind that is still 0 after the call is filled from the condition's flags, without the
        // less kind for the lower end and without the greater kind for the upper.
        if (condition->bounds->lowerKind == 0)
          condition->bounds->lowerKind = static_cast<uint16_t>(condition->flags & ~ZR_BOUND_KIND_LESS);
        if (condition->bounds->upperKind == 0)
          condition->bounds->upperKind = static_cast<uint16_t>(condition->flags & ~ZR_BOUND_KIND_GREATER);
      }
    } else {
      result = last < 0 ? last : first;
    }
  }
  // Reached on success and failure alike once CruCreate has delivered the cursor.
  manager_->CruDelete(cursor);
  return Map(result);
}
