// The filter records of bucket cursors, their match and the filtered
// index seek: ranges of the filter's index bounds are walked in key order
// (backwards from the last one when asked), each entry is tested on its
// key first and on its object only when the key cannot decide, and the
// lock is given up every `filteredSeekConcurrency` entries. The state of a
// successful seek is kept so that a seek from the current entry goes on
// where the last one stopped; a failed seek changes nothing.
#include "zrqfilter.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "zrbuckl.h"
#include "zrconfiglookup.h"
#include "zrconsole.h"
#include "zrimage.h"
#include "zrindexmp.h"
#include "zrqcompare.h"
#include "zrqoptim.h"
#include "zrqplan.h"
#include "zrqrecords.h"
#include "zrqtree.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

// Stands both for the end of a range or index and for a seek that found nothing.
const int kEnd = -2005;
const int kNoFilter = -2998;
const int kCancelled = -2000;
const char kSeekLabel[] = "ZrLocalBucket::_FilteredSeek";
constexpr unsigned char kKeyForm = kZrFormatKey | 0x01;
constexpr unsigned char kMemoryForm = kZrFormatInMemory;

// Guards settingRead and concurrency while the setting is read or reset.
std::mutex settingLock;
bool settingRead = false;
int32_t concurrency = 128;

void Out(const std::string& text) {
  smp_io* console = GetConsole();
  if (console != nullptr && !text.empty()) *console << text.c_str();
}

// A missing tree prints as "<nil>"; a null string from the printed text becomes an empty one,
// since std::string must not be built from null.
std::string TreeText(ZrQTree* tree) {
  if (tree == nullptr) return "<nil>";
  ZrString text;
  tree->Print(text);
  return text.StrGet() != nullptr ? text.StrGet() : "";
}

// The mapping of the match's warnings.
int MapWarning(int warning) {
  // Folds two groups of codes into one positive warning each: -2017, 2017 and -2105 into 2017,
  // -2040 and -2041 into 2041. Other codes pass unchanged, so a remaining negative value is still
  // an error.
  if (warning == -2017 || warning == 2017 || warning == -2105) return 2017;
  if (warning == -2040 || warning == -2041) return 2041;
  return warning;
}

}  // namespace

// Read at the first call and kept until ZrResetFilterSettings. FilteredSeek uses it as a mask, so
// it is an even period only as a power of two.
int32_t ZrFilteredSeekConcurrency() {
  std::lock_guard<std::mutex> hold(settingLock);
  if (settingRead) return concurrency;
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  int32_t value = 128;
  if (config == nullptr || config->Get("filteredSeekConcurrency", value, nullptr) != 0) value = 128;
  // A value below 1 would leave no mask: the lock is then given up after
  // every entry, as with 1.
  concurrency = value < 1 ? 1 : value;
  settingRead = true;
  return concurrency;
}

void ZrResetFilterSettings() {
  std::lock_guard<std::mutex> hold(settingLock);
  settingRead = false;
}

// ---- The door's defaults.

ZrFilterSeekDoor::~ZrFilterSeekDoor() = default;

// Positions on the saved key and then steps forward to the saved reference, because several
// entries may share one key and the key alone does not tell which was the last found.
int ZrFilterSeekDoor::Resume(int16_t index, const ZrFilterEntry& at, ZrFilterEntry& entry) {
  int result = Position(index, at.key.empty() ? nullptr : at.key.data(), static_cast<uint32_t>(at.key.size()), 0,
                        entry);
  while (result == 0 && !(entry.ref == at.ref)) {
    // Once a greater key is reached the saved entry no longer exists and the seek ends. Without a
    // saved key there is nothing to compare, so the walk goes on until the reference turns up or
    // Step fails.
    if (!at.key.empty() && CompareKeys(index, entry.key.data(), static_cast<uint32_t>(entry.key.size()),
                                       at.key.data(), static_cast<uint32_t>(at.key.size())) > 0)
      return kEnd;
    result = Step(index, 0, entry);
  }
  return result;
}

void ZrFilterSeekDoor::Drop(int16_t) {}
// 0 means "go on"; FilteredSeek takes any other answer as a cancel.
int ZrFilterSeekDoor::ActionPending(int16_t) { return 0; }
unsigned short ZrFilterSeekDoor::HasStopped() { return 0; }
std::string ZrFilterSeekDoor::IndexName(int16_t) { return ""; }
std::string ZrFilterSeekDoor::ClassName(const ZrClassId&) { return "ZrObject"; }
ZrTypeMgr* ZrFilterSeekDoor::Types() { return nullptr; }

// ---- Statistics.

std::string ZrQBoundText(const unsigned char* key, uint32_t length, uint16_t kind, ZrTypeMgr* types, char keyType) {
  // Writes the value, then "<" or ">", then "=" for an inclusive bound and a closing blank. A null
  // key with a greater and inclusive kind gives "<nil>>= ".
  std::string text;
  if (key == nullptr) {
    text = "<nil>";
  } else {
    unsigned char value[ZrINDEX_MAX_KEYLEN + 2] = {};
    uint32_t made = 0;
    // A length of 0 means that no value was made; the same path serves a caller without a type
    // manager.
    if (types != nullptr) made = types->Translate(keyType, value, kMemoryForm, sizeof value, key, kKeyForm, length, 1);
    if (made != 0) {
      ZrString printed;
      types->PrintToZrString(keyType, printed, value, nullptr, 1);
      text = printed.StrGet() != nullptr ? printed.StrGet() : "";
    } else {
      // A compound key (or one the type manager cannot read): its bytes
      // in braces.
      text = "{";
      char hex[4];
      for (uint32_t i = 0; i < length; ++i) {
        // The blank goes before each byte but the first: the bytes 1 and 10 give "{01 0A}".
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", key[i]);
        text += hex;
      }
      text += "}";
    }
  }
  // When both direction bits are set, less takes precedence.
  if ((kind & ZR_BOUND_KIND_LESS) != 0) text += "<";
  else if ((kind & ZR_BOUND_KIND_GREATER) != 0) text += ">";
  if ((kind & ZR_BOUND_KIND_INCLUSIVE) != 0) text += "=";
  return text + " ";
}

// Up to level 3 the bounds are not translated, since Print shows them only above level 3. Set
// `level` before calling.
void ZrQFilterStatistic::SetBounds(const ZrTreeBounds& bounds, ZrTypeMgr* types, char keyType) {
  if (level <= 3) {
    lower = upper = "???";
    return;
  }
  lower = ZrQBoundText(reinterpret_cast<const unsigned char*>(bounds.lower), bounds.lowerLength,
                       bounds.lowerKind, types, keyType);
  upper = ZrQBoundText(reinterpret_cast<const unsigned char*>(bounds.upper), bounds.upperLength,
                       bounds.upperKind, types, keyType);
}

std::string ZrQFilterStatistic::Print() const {
  std::string text = "    compares    : " + std::to_string(compares) + " of " + std::to_string(total) +
                     "\n    num of hits : " + std::to_string(hits) + "\n    .. of warns : " + std::to_string(warnings);
  if (level > 3) text += "\n    lower bound : " + lower + "\n    upper bound : " + upper;
  return text;
}

// ---- Filter records.

ZrBaseFilterData::ZrBaseFilterData(ZrLocalBucketCru* owner, uint16_t settingsWord)
    : cursor(owner), settings(settingsWord) {}
ZrBaseFilterData::~ZrBaseFilterData() = default;

// Sets which classes the filter lets through. With no derived list InScope accepts each valid
// reference, which is enough when the query asks for the extent's own class; a different class
// gets a list of itself and its subclasses.
void ZrBaseFilterData::Narrow(const ZrClassId& extentClass, const ZrClassId& queryClass, ZrMetaClass* queryMeta) {
  classId = extentClass;
  derived.reset();
  // A query without a class of its own (unset) asks for the extent's.
  if (queryClass.number == 0 || queryClass.IsUnset() != 0 || queryClass.number == extentClass.number) return;
  classId = queryClass;
  derived = std::make_unique<ZrDerivedList>();
  // Without a meta class, or when building fails, the query class alone is put in the list, so the
  // filter narrows to it instead of accepting the whole extent.
  if (queryMeta == nullptr || derived->BuildDerivedClassesFrom(queryMeta) != 0) derived->Add(queryClass);
}

// Invalid references are refused first, also when no class list exists.
unsigned short ZrBaseFilterData::InScope(const ZrRef& ref) const {
  if (ref.IsValid() == 0) return 0;
  if (derived == nullptr) return 1;
  return derived->IsDerivedFrom(ref.classId);
}

ZrSelectRangeData::ZrSelectRangeData(ZrLocalBucketCru* owner, uint16_t settingsWord)
    : ZrBaseFilterData(owner, settingsWord) {}
ZrSelectRangeData::~ZrSelectRangeData() { word1 = word2 = 0; }

int ZrSelectRangeData::Seek(ZrLocalBucketCru* owner, int32_t offset, int mode, int, ZrRef& ref) {
  ref = ZrRef();
  if (bucket == nullptr || owner == nullptr) return kNoFilter;
  unsigned char key[ZrINDEX_MAX_KEYLEN + 2];
  uint32_t length = 0;
  // The service's moves (a key asked for: the bucket does not come back here).
  auto move = [&](int32_t by, int from) {
    length = sizeof key;
    return bucket->SeekRd(owner, by, from, ref, &length, key, 0, 0);
  };
  // The index hands its keys back at their full length: a shorter value
  // (a string) stands there with zeros behind it; behind leading
  // components of a compound key stand the key's further components.
  auto equals = [&](const std::vector<unsigned char>& bound) {
    if (bound.empty() || length < bound.size() || std::memcmp(key, bound.data(), bound.size()) != 0) return false;
    if (leadingComponents) return true;
    for (uint32_t at = static_cast<uint32_t>(bound.size()); at < length; ++at)
      if (key[at] != 0) return false;
    return true;
  };
  int result = 0;
  if (mode == kZrSeekFromStart || mode == kZrSeekFromEnd) {
    // Onto the first (last) entry inside the range, then `offset` further.
    const bool fromEnd = mode == kZrSeekFromEnd;
    if ((fromEnd && offset > 0) || (!fromEnd && offset < 0)) return kEnd;
    result = move(0, mode);
    while (result == 0 && equals(fromEnd ? upperExcluded : lowerExcluded)) result = move(fromEnd ? -1 : 1, 1);
    if (result == 0 && offset != 0) result = move(offset, 1);
  } else {
    result = move(offset, 1);
  }
  if (result == 0 && (equals(lowerExcluded) || equals(upperExcluded))) result = kEnd;
  if (result != 0) ref = ZrRef();
  return result;
}

ZrFilterData::ZrFilterData(ZrLocalBucketCru* owner, uint16_t settingsWord) : ZrBaseFilterData(owner, settingsWord) {}

// A borrowed tree belongs to the one who installed it and is left alone.
ZrFilterData::~ZrFilterData() {
  if ((flags & kZrFilterTreeBorrowed) == 0) delete tree_;
}

int ZrFilterData::Install(ZrQTElem* root, std::unique_ptr<ZrIdxTrees> bounds, unsigned short borrowed,
                          std::unique_ptr<ZrFilterSeekDoor> door, uint16_t level) {
  if ((flags & kZrFilterTreeBorrowed) == 0) delete tree_;
  tree_ = root;
  if (borrowed != 0) flags |= kZrFilterTreeBorrowed;
  else flags &= static_cast<uint16_t>(~kZrFilterTreeBorrowed);
  door_ = std::move(door);
  trace = level;
  bounds_ = std::move(bounds);
  if (bounds_ != nullptr && bounds_->GetNum() == 0) bounds_.reset();
  if (bounds_ == nullptr && level > 0) Out("Filter : index not used for compare\n");
  state_ = ZrFilterSeekState();
  earlier_.clear();
  deliveredAt_.clear();
  position = 0;
  total = 0;
  if (door_ == nullptr) return 0;
  int error = 0;
  if (bounds_ == nullptr) {
    total = door_->Count(-2, error);
  } else {
    for (long i = 0; i < bounds_->GetNum() && error == 0; ++i) total += door_->Count(bounds_->Get(i, 0)->GetIndex(), error);
  }
  return error;
}

int ZrFilterData::Seek(ZrLocalBucketCru*, int32_t offset, int mode, int, ZrRef& ref) {
  ref = ZrRef();
  if (tree_ == nullptr) return kNoFilter;
  // A sorting filter cannot be walked by the cursor moves of the bucket.
  if (sortCount != 0) return -2002;
  if (tree_->kind == kZrKindFalse) return kEnd;
  ZrQListEntry entry(nullptr, ZrRef());
  // The match flag is 1, so objects are tested where the key is not enough; the plan flag is 0, so
  // no range is left out because of its estimate.
  const int result = FilteredSeek(offset, mode, entry, 1, 0, nullptr, nullptr);
  // Positive answers are warnings on an entry that was found, so the reference is passed on for
  // them too.
  if (result >= 0) ref = entry.ref;
  return result;
}

// Tests an object whose key is not at hand: without key and covering tree _match goes straight to
// the root condition. A warning is dropped; the answer is 1, 0 or a negative error.
int ZrFilterData::PassesFound(const ZrRef& ref) {
  ZrQListEntry entry(nullptr, ref);
  int warning = 0;
  const int matched = _match(door_.get(), nullptr, nullptr, nullptr, tree_, entry, nullptr, 0, this, warning, 0,
                             nullptr, 0);
  return matched < 0 ? matched : (matched > 0 ? 1 : 0);
}

namespace {

// Steps 3 and 4 of the match: an entry's key against the range's own
// condition and, the part already decided hidden, against the covering
// condition. Run answers below 0 on an error, 0 when the key rules the
// entry out whatever its object holds, 1 when the object may match.
struct KeyTest {
  int truth = -1;   // the covering condition on the key; -1 without one
  int status = 0;   // its warning
  int warning = 0;  // the first warning of both

  bool Undecided() const { return status == WARN_ZR_QUERY_NOT_COMPARED || warning == WARN_ZR_QUERY_NOT_COMPARED; }

  int Run(ZrQTree* first, ZrQTree* last, ZrQTree* covering, const unsigned char* key, uint32_t keyLength,
          const ZrQSortValueDesc* sortDescs, ZrQSortValue* sortValues) {
    if (covering != nullptr && first != nullptr) {
      ZrQTXCmpArgs args(key, keyLength, sortDescs, sortValues);
      int own = 0;
      const int answer = first->Match(&args, &own);
      if (answer <= 0) return answer;
      if (own > 0) warning = own;
    }
    if (covering == nullptr) return 1;
    ZrQTree* hidden = last != nullptr ? last : first;
    if (hidden != nullptr) hidden->Hide(1);
    ZrQTXCmpArgs args(key, keyLength, sortDescs, sortValues);
    truth = covering->Match(&args, &status);
    if (hidden != nullptr) hidden->Hide(0);
    if (truth < 0) return truth;
    if (status > 0 && warning == 0) warning = status;
    return truth == 0 && !Undecided() ? 0 : 1;
  }

  // Step 6 on the key, after a Run that did not rule the entry out: with
  // the flag, no warning and a covering condition that is the whole tree,
  // the key decides (`decided`), and the answer is 1 or 0 (below 0 an
  // error); otherwise the object does.
  int Decide(ZrQTree* covering, ZrQTElem* root, const unsigned char* key, uint32_t keyLength,
             const ZrQSortValueDesc* sortDescs, ZrQSortValue* sortValues, unsigned short flag, bool& decided) const {
    decided = covering != nullptr && covering == root && truth >= 0 && flag != 0 && !Undecided() && warning == 0;
    if (!decided) return 0;
    ZrQTXCmpArgs args(key, keyLength, sortDescs, sortValues);
    int own = 0;
    return covering->Match(&args, &own);
  }
};

}  // namespace

int ZrFilterData::match(ZrQTree* first, ZrQTree* last, ZrQTree* covering, ZrQListEntry& entry,
                        const unsigned char* key, uint32_t keyLength, int& error, unsigned short flag) {
  return _match(door_.get(), first, last, covering, tree_, entry, key, keyLength, this, error, sortCount, sortDescs,
                flag);
}

int ZrFilterData::_match(ZrFilterSeekDoor* door, ZrQTree* first, ZrQTree* last, ZrQTree* covering, ZrQTElem* root,
                         ZrQListEntry& entry, const unsigned char* key, uint32_t keyLength,
                         const ZrBaseFilterData* scope, int& error, uint16_t sorts, const ZrQSortValueDesc* descs,
                         unsigned short flag) {
  // Step 1: only valid references of the filter's classes.
  error = 0;
  if (entry.ref.IsValid() == 0 || (scope != nullptr && scope->InScope(entry.ref) == 0)) return 0;
  // Steps 2 to 4: the key as candidate.
  const ZrQSortValueDesc* sortDescs = sorts != 0 ? descs : nullptr;
  KeyTest test;
  const int admitted = test.Run(first, last, covering, key, keyLength, sortDescs, entry.sortValues);
  if (admitted < 0) error = admitted;
  if (admitted <= 0) return admitted;
  const int warning = test.warning;
  const int keyTruth = test.truth;
  auto objectDecides = [&](int& answer) {
    // Step 5: the root decides, on the object when it is no constant.
    if (root == nullptr || root->kind == kZrKindTrue) {
      answer = 1;
      return 0;
    }
    if (root->kind == kZrKindFalse) {
      answer = 0;
      return 0;
    }
    if (door == nullptr) return kNoFilter;
    int matched = 0;
    const int tested = door->TestObject(root, entry, matched);
    if (tested < 0) {
      const int mapped = MapWarning(tested);
      if (mapped > 0) {
        answer = 0;
        return mapped;
      }
      return tested;
    }
    answer = matched;
    return tested;
  };
  // Step 6: the key alone decides when the covering condition is the
  // whole tree; otherwise the object is tested on the rest.
  bool decided = false;
  int answer = test.Decide(covering, root, key, keyLength, sortDescs, entry.sortValues, flag, decided);
  int result = 0;
  const bool undecided = test.Undecided();
  if (decided) {
    if (answer < 0) {
      error = answer;
      return answer;
    }
  } else if (covering == nullptr || keyTruth < 0 || (flag != 0 && !undecided && warning == 0)) {
    result = objectDecides(answer);
  } else if (flag != 0) {
    covering->SetCovered(0);
    result = objectDecides(answer);
    covering->SetCovered(1);
  } else {
    // Without the flag a key match stands; a warning takes the entry's
    // exact bit.
    answer = 1;
    if (warning != 0) entry.flags &= static_cast<uint16_t>(~1u);
  }
  if (result < 0) {
    error = result;
    return result;
  }
  // Step 7: warnings of the object test go with the answer.
  error = MapWarning(result);
  return answer != 0 ? 1 : 0;
}

// ---- The filtered seek.

namespace {

// Whether every indexed comparison of `element` (outside sub-query trees
// and compound components) is one of the index `number`, so that a key of
// that index can decide the whole tree.
bool AnsweredBy(ZrQTElem* element, int16_t number) {
  if (element == nullptr) return true;
  if (ZrBoolOpElem* op = element->cast2ZrBoolOpElem()) return AnsweredBy(op->left, number) && AnsweredBy(op->right, number);
  ZrMemberElem* member = element->cast2ZrMemberElem();
  if (member == nullptr || (member->flags & kZrElemIndexed) == 0 || member->index == nullptr) return true;
  return member->index->GetLogicalIndexNumber() == number;
}

// The bounds of the range being walked, in the direction of the walk.
struct RangeView {
  // A null pointer means that the range is open on that side; an open side needs no inclusive
  // flag.
  const unsigned char* lower = nullptr;
  uint32_t lowerLength = 0;
  bool lowerInclusive = true;
  const unsigned char* upper = nullptr;
  uint32_t upperLength = 0;
  bool upperInclusive = true;
};

}  // namespace

class ZrFilterData::Walk {
 public:
  Walk(ZrFilterData& filter, bool backwards) : filter_(filter), door_(*filter.door_), backwards_(backwards) {}

  // Without bounds the walk has one index, -2, with one range that is open on both sides.
  int16_t Index(long i) const { return filter_.bounds_ != nullptr ? filter_.bounds_->Get(i, 0)->GetIndex() : -2; }
  long Ranges(long i) const { return filter_.bounds_ != nullptr ? filter_.bounds_->Get(i, 0)->GetNum() : 1; }

  // Reads range r of index i and its pre-trees.
  int Open(long i, long r, ZrTreeBounds& bounds) {
    view_ = RangeView();
    first_ = last_ = covering_ = nullptr;
    if (filter_.bounds_ == nullptr) return 0;
    ZrIdxTreeArgs* args = filter_.bounds_->Get(i, 0);
    int result = args->Get(r, bounds);
    if (result != 0) return result;
    view_.lower = reinterpret_cast<const unsigned char*>(bounds.lower);
    view_.lowerLength = bounds.lowerLength;
    view_.lowerInclusive = bounds.lowerInclusive != 0 || (bounds.lowerKind & ZR_BOUND_KIND_INCLUSIVE) != 0;
    view_.upper = reinterpret_cast<const unsigned char*>(bounds.upper);
    view_.upperLength = bounds.upperLength;
    view_.upperInclusive = bounds.upperInclusive != 0 || (bounds.upperKind & ZR_BOUND_KIND_INCLUSIVE) != 0;
    args->CalcPreQTrees(r);
    ZrQTree* second = nullptr;
    args->GetPreQTrees(first_, second, last_);
    // The tree the key can answer: the climb's end, or the whole tree when
    // one index answers it (another index's comparison joined by and, whose
    // ranges are not walked, is not decided by this index's keys).
    covering_ = second;
    ZrQTElem* root = filter_.tree_;
    if (covering_ == nullptr && root != nullptr && (root->flags & kZrElemIndexed) != 0 &&
        filter_.bounds_->GetNum() == 1 && AnsweredBy(root, args->GetIndex()))
      covering_ = root;
    if (covering_ == nullptr) covering_ = first_;
    if (covering_ != nullptr) covering_->SetCovered(1);
    return 0;
  }

  // Withdraws the covered mark. The pointer is cleared, so a second call does nothing.
  void Close() {
    if (covering_ != nullptr) covering_->SetCovered(0);
    covering_ = nullptr;
  }

  // A range whose own condition estimates no object: a plan run does not
  // walk it.
  bool EstimatedEmpty() const {
    ZrQTElem* own = first_ != nullptr ? first_->cast2ZrQTElem() : nullptr;
    return own != nullptr && own->estimate <= 0.0f;
  }

  // Beyond the end bound of the walk's direction.
  bool Beyond(int16_t index, const ZrFilterEntry& entry) {
    // The end lies at the lower bound when walking backwards. An open end is not passed; the walk
    // then stops when Step runs out of entries.
    const unsigned char* end = backwards_ ? view_.lower : view_.upper;
    if (end == nullptr) return false;
    const int compared = door_.CompareKeys(index, entry.key.data(), static_cast<uint32_t>(entry.key.size()), end,
                                           backwards_ ? view_.lowerLength : view_.upperLength);
    const bool inclusive = backwards_ ? view_.lowerInclusive : view_.upperInclusive;
    // A key equal to the bound is outside only when the bound is exclusive: walking forward to 10,
    // key 10 stays for an inclusive bound and ends the walk for an exclusive one.
    if (compared == 0) return !inclusive;
    return backwards_ ? compared < 0 : compared > 0;
  }

  // Whether the entry's key lies in a range of the index before range r:
  // ranges joined by or may overlap, and an entry of the overlap belongs
  // to the first range that holds it, so that it is delivered once.
  bool InEarlierRange(long i, long r, const ZrFilterEntry& entry) { return FirstRangeHolding(i, r, entry) >= 0; }

  // The first of the ranges of index i before range r that holds the
  // entry's key; -1 when none does.
  long FirstRangeHolding(long i, long r, const ZrFilterEntry& entry) {
    if (filter_.bounds_ == nullptr || r <= 0) return -1;
    ZrIdxTreeArgs* args = filter_.bounds_->Get(i, 0);
    const int16_t index = args->GetIndex();
    const auto* key = entry.key.data();
    const auto length = static_cast<uint32_t>(entry.key.size());
    for (long k = 0; k < r; ++k) {
      const ZrTreeBounds* other = args->Range(k);
      if (other == nullptr) continue;
      if (other->lower != nullptr) {
        const int compared = door_.CompareKeys(index, key, length, reinterpret_cast<const unsigned char*>(other->lower),
                                               other->lowerLength);
        const bool inclusive = other->lowerInclusive != 0 || (other->lowerKind & ZR_BOUND_KIND_INCLUSIVE) != 0;
        if (compared < 0 || (compared == 0 && !inclusive)) continue;
      }
      if (other->upper != nullptr) {
        const int compared = door_.CompareKeys(index, key, length, reinterpret_cast<const unsigned char*>(other->upper),
                                               other->upperLength);
        const bool inclusive = other->upperInclusive != 0 || (other->upperKind & ZR_BOUND_KIND_INCLUSIVE) != 0;
        if (compared > 0 || (compared == 0 && !inclusive)) continue;
      }
      return k;
    }
    return -1;
  }

  bool EqualsStart(int16_t index, const ZrFilterEntry& entry) {
    const unsigned char* start = backwards_ ? view_.upper : view_.lower;
    return start != nullptr &&
           door_.CompareKeys(index, entry.key.data(), static_cast<uint32_t>(entry.key.size()), start,
                             backwards_ ? view_.upperLength : view_.lowerLength) == 0;
  }

  // Step 4: onto the first entry of the range in the walk's direction.
  int Position(int16_t index, ZrFilterEntry& entry) {
    const unsigned char* start = backwards_ ? view_.upper : view_.lower;
    const uint32_t length = backwards_ ? view_.upperLength : view_.lowerLength;
    const bool inclusive = backwards_ ? view_.upperInclusive : view_.lowerInclusive;
    int result = 0;
    if (start == nullptr) {
      // An open start means the first entry of the index, or the last one when walking backwards.
      result = door_.Position(index, nullptr, 0, backwards_ ? 1 : 0, entry);
    } else if (!backwards_) {
      result = door_.Position(index, start, length, 0, entry);
      // An exclusive lower bound: the entries equal to it lie outside.
      while (result == 0 && !inclusive && EqualsStart(index, entry)) result = door_.Step(index, 0, entry);
    } else {
      // A backward walk also positions forward on the upper bound first. With keys 5, 7, 7, 9 and
      // an inclusive bound 7 it passes both 7s to 9 and steps back onto the second 7; with an
      // exclusive bound it steps back from the first 7 to 5.
      result = door_.Position(index, start, length, 0, entry);
      if (result == 0 && inclusive) {
        // Onto the last entry equal to the bound.
        while (result == 0 && EqualsStart(index, entry)) result = door_.Step(index, 0, entry);
        // When the equal entries were the last of the index, stepping on ran off its end, so the
        // index's last entry is taken instead.
        result = result == 0 ? door_.Step(index, 1, entry) : door_.Position(index, nullptr, 0, 1, entry);
      } else if (result == 0) {
        result = door_.Step(index, 1, entry);
      } else if (result == kEnd) {
        // No entry lies at or after the bound, so the last entry of the index is the nearest one
        // below it.
        result = door_.Position(index, nullptr, 0, 1, entry);
      }
    }
    // The entry nearest to the start may already lie behind the other end: a range from 5 to 6
    // over the keys 4 and 8 is empty.
    if (result == 0 && Beyond(index, entry)) result = kEnd;
    return result;
  }

  ZrQTree* first_ = nullptr;
  ZrQTree* last_ = nullptr;
  ZrQTree* covering_ = nullptr;

 private:
  ZrFilterData& filter_;
  ZrFilterSeekDoor& door_;
  bool backwards_;
  RangeView view_;
};

namespace {

uint64_t IdentityOf(const ZrRef& ref) { return (uint64_t{ref.id.high} << 32) | ref.id.low; }

}  // namespace

int ZrFilterData::GatherEarlier(long i) {
  if (bounds_ == nullptr || i <= 0 || static_cast<size_t>(i) < earlier_.size()) return 0;
  if (earlier_.empty()) earlier_.resize(1);
  // Each index's ranges walked forwards on their keys alone.
  for (long k = static_cast<long>(earlier_.size()) - 1; k < i; ++k) {
    // What the indexes before k hold, and k's own ranges.
    std::unordered_set<uint64_t> held = earlier_[static_cast<size_t>(k)];
    Walk walk(*this, false);
    const int16_t index = walk.Index(k);
    for (long r = 0; r < walk.Ranges(k); ++r) {
      ZrTreeBounds bounds;
      ZrFilterEntry at;
      int step = walk.Open(k, r, bounds);
      if (step == 0) step = walk.Position(index, at);
      while (step == 0) {
        held.insert(IdentityOf(at.ref));
        step = door_->Step(index, 0, at);
        if (step == 0 && walk.Beyond(index, at)) step = kEnd;
      }
      walk.Close();
      if (step != kEnd) return step;
    }
    door_->Drop(index);
    earlier_.push_back(std::move(held));
  }
  return 0;
}

namespace {

// Whether a comparison of `root` goes through the index `number` over a
// member that holds many values, which keeps a key of each value.
bool HoldsManyKeys(ZrQTElem* root, int16_t number) {
  struct Find : ZrQTApplier {
    int16_t number = 0;
    bool found = false;
    int Pre(ZrQTElem* element) override {
      ZrMemberElem* member = element->cast2ZrMemberElem();
      if (member != nullptr && member->index != nullptr && member->index->GetLogicalIndexNumber() == number &&
          member->index->IsMultiValued() != 0)
        found = true;
      return 0;
    }
    int Post(ZrQTElem*) override { return 0; }
  } find;
  find.number = number;
  if (root != nullptr) find.Apply(root);
  return find.found;
}

}  // namespace

int ZrFilterData::GatherFirst(long i, unsigned short matchFlag, unsigned short planFlag) {
  if (bounds_ == nullptr || deliveredAt_.count(i) != 0) return 0;
  std::unordered_map<uint64_t, FirstEntry> first;
  Walk walk(*this, false);
  const int16_t index = walk.Index(i);
  if (HoldsManyKeys(tree_, index)) {
    // The index's ranges walked forwards on their keys alone, as the seek
    // walks them.
    for (long r = 0; r < walk.Ranges(i); ++r) {
      ZrTreeBounds bounds;
      ZrFilterEntry at;
      int step = walk.Open(i, r, bounds);
      if (step == 0 && planFlag != 0 && walk.EstimatedEmpty()) step = kEnd;
      if (step == 0) step = walk.Position(index, at);
      while (step == 0) {
        const uint64_t id = IdentityOf(at.ref);
        if (first.count(id) == 0 && !walk.InEarlierRange(i, r, at)) {
          // What the match decides on the key alone.
          const auto* key = at.key.data();
          const auto length = static_cast<uint32_t>(at.key.size());
          KeyTest test;
          int admitted = test.Run(walk.first_, walk.last_, walk.covering_, key, length, nullptr, nullptr);
          bool decided = false;
          if (admitted > 0) {
            const int answer = test.Decide(walk.covering_, tree_, key, length, nullptr, nullptr, matchFlag, decided);
            if (decided) admitted = answer;
          }
          if (admitted < 0) {
            step = admitted;
            break;
          }
          if (admitted > 0) first.emplace(id, FirstEntry{r, at.key});
        }
        step = door_->Step(index, 0, at);
        if (step == 0 && walk.Beyond(index, at)) step = kEnd;
      }
      walk.Close();
      if (step != kEnd) return step;
    }
    door_->Drop(index);
  }
  deliveredAt_.emplace(i, std::move(first));
  return 0;
}

bool ZrFilterData::DeliveredElsewhere(long i, long r, const ZrFilterEntry& entry) const {
  auto index = deliveredAt_.find(i);
  if (index == deliveredAt_.end()) return false;
  // An object stored since the gathering goes through the match.
  auto first = index->second.find(IdentityOf(entry.ref));
  if (first == index->second.end()) return false;
  return first->second.range != r || first->second.key != entry.key;
}

int ZrFilterData::FilteredSeek(int32_t count, int mode, ZrQListEntry& entry, unsigned short matchFlag,
                               unsigned short planFlag, ZrQProgress* progress, ZrQFilterStatistic* statistic) {
  // Step 1.
  entry.ref = ZrRef();
  if (tree_ == nullptr || door_ == nullptr) return kNoFilter;
  if (tree_->kind == kZrKindFalse) return kEnd;
  const uint32_t mask = static_cast<uint32_t>(ZrFilteredSeekConcurrency()) - 1;
  // Step 2: where to start and how many matches to pass.
  if (mode == kZrSeekFromCurrent && !state_.valid) mode = kZrSeekFromStart;
  long need = 0;
  if (mode == kZrSeekFromStart) {
    if (count < 0) return kEnd;
    need = static_cast<long>(count) + 1;
  } else if (mode == kZrSeekFromEnd) {
    if (count > 0) return kEnd;
    need = static_cast<long>(count) - 1;
  } else if (mode == kZrSeekFromCurrent) {
    need = count;
  } else {
    return kNoFilter;
  }
  const bool backwards = need < 0;
  const int direction = backwards ? -1 : 1;
  const long indexes = bounds_ != nullptr ? bounds_->GetNum() : 1;
  Walk walk(*this, backwards);
  bool resume = mode == kZrSeekFromCurrent;
  long i = resume ? state_.index : (backwards ? indexes - 1 : 0);
  long r = resume ? state_.range : (backwards ? -1 : 0);
  int64_t at = mode == kZrSeekFromCurrent ? position : (backwards ? total : 0);
  int16_t lastPercent = -1;
  int firstWarning = 0;
  int result = kEnd;
  bool found = false;
  ZrFilterEntry current;
  ZrTypeMgr* types = door_->Types();

  for (; i >= 0 && i < indexes && !found; i += direction, r = backwards ? -1 : 0) {
    const int16_t index = walk.Index(i);
    const long ranges = walk.Ranges(i);
    if (r < 0) r = ranges - 1;
    for (; r >= 0 && r < ranges && !found; r += direction) {
      // Step 3: the range, its pre-trees and its trace; over several
      // indexes, first what the indexes before this one hold.
      ZrTreeBounds bounds;
      int step = GatherEarlier(i);
      if (step == 0) step = GatherFirst(i, matchFlag, planFlag);
      if (step != 0) {
        result = step;
        break;
      }
      step = walk.Open(i, r, bounds);
      if (step != 0) {
        result = step;
        break;
      }
      if (trace > 3 && bounds_ != nullptr) {
        std::string text;
        if (r == 0 && walk.covering_ != walk.first_) text += "Index-Precondition :\n" + TreeText(walk.covering_) + "\n";
        text += "Precondition of boundary " + std::to_string(r) + " :\n" + TreeText(walk.first_) + "\n";
        text += "using index : " + door_->IndexName(index) + " of class " + door_->ClassName(classId) + "\n";
        const char keyType = bounds_->Get(i, 0)->GetKeyType();
        text += "start bound : " + ZrQBoundText(reinterpret_cast<const unsigned char*>(bounds.lower), bounds.lowerLength,
                                                bounds.lowerKind, types, keyType) + "\n";
        text += "end bound   : " + ZrQBoundText(reinterpret_cast<const unsigned char*>(bounds.upper), bounds.upperLength,
                                                bounds.upperKind, types, keyType) + "\n";
        Out(text);
      }
      // In a plan run a range whose own condition estimates no object is
      // not walked.
      if (planFlag != 0 && walk.EstimatedEmpty()) {
        walk.Close();
        if (resume) resume = false;
        continue;
      }
      if (statistic != nullptr && r == 0 && i == 0 && bounds_ != nullptr)
        statistic->SetBounds(bounds, types, bounds_->Get(i, 0)->GetKeyType());
      // Step 4: positioning (or back onto the entry the last seek found).
      bool test = true;
      // The entry met before the current one: an object that holds one
      // value twice has two equal entries and comes at the first met.
      ZrFilterEntry prior;
      bool hasPrior = false;
      if (resume) {
        resume = false;
        step = door_->Resume(index, state_.at, current);
        if (step == 0 && need != 0) {
          prior = current;
          hasPrior = true;
          step = door_->Step(index, backwards ? 1 : 0, current);
          if (step == 0 && walk.Beyond(index, current)) step = kEnd;
        }
        if (step == 0 && need == 0 && count == 0) {
          // Mode 1 with count 0: the current entry once more, nothing else.
          ZrQListEntry candidate(entry.sortValues, current.ref);
          int error = 0;
          const int truth = match(walk.first_, walk.last_, walk.covering_, candidate, current.key.data(),
                                  static_cast<uint32_t>(current.key.size()), error, matchFlag);
          walk.Close();
          if (truth < 0) return truth;
          if (truth == 0) return kEnd;
          entry.ref = current.ref;
          entry.flags = candidate.flags;
          return error > 0 ? error : 0;
        }
      } else {
        step = walk.Position(index, current);
      }
      if (step != 0 && trace > 3 && bounds_ != nullptr) Out("--> no possible match\n");
      // Steps 5 to 7: the entries of the range.
      while (step == 0 && test) {
        ZrQListEntry candidate(entry.sortValues, current.ref);
        int error = 0;
        const bool delivered = walk.InEarlierRange(i, r, current) ||
                               (i > 0 && static_cast<size_t>(i) < earlier_.size() &&
                                earlier_[static_cast<size_t>(i)].count(IdentityOf(current.ref)) != 0) ||
                               DeliveredElsewhere(i, r, current) ||
                               (hasPrior && prior.ref == current.ref && prior.key == current.key) ||
                               (seekTarget_ != 0 && IdentityOf(current.ref) != seekTarget_);
        const int truth = delivered ? 0 : match(walk.first_, walk.last_, walk.covering_, candidate, current.key.data(),
                                static_cast<uint32_t>(current.key.size()), error, matchFlag);
        if (trace > 49) {
          char text[96];
          std::snprintf(text, sizeof text, "Compare : %lu#%lu; -> %smatch with %d\n",
                        static_cast<unsigned long>(current.ref.id.low), static_cast<unsigned long>(current.ref.id.base),
                        truth > 0 ? "" : "no ", truth < 0 ? truth : error);
          Out(text);
        }
        if (statistic != nullptr) ++statistic->compares;
        if (truth < 0) {
          result = truth;
          step = truth;
          break;
        }
        if (error > 0 && firstWarning == 0) firstWarning = error;
        if (truth > 0) {
          if (statistic != nullptr) {
            ++statistic->hits;
            if ((candidate.flags & 1) == 0) ++statistic->warnings;
          }
          need -= need > 0 ? 1 : (need < 0 ? -1 : 0);
          if (need == 0) {
            found = true;
            entry.ref = current.ref;
            entry.flags = candidate.flags;
            break;
          }
        }
        // Step 7: progress, cancel and the lock.
        if (count != 0) {
          at += direction;
          if (at < 0) at = 0;
          const int16_t percent =
              total == 0 ? 100 : static_cast<int16_t>(at * 100 / total > 100 ? 100 : at * 100 / total);
          if (percent != lastPercent) {
            lastPercent = percent;
            const int answer = progress != nullptr ? progress->SetProgress(static_cast<unsigned long>(at))
                                                   : door_->ActionPending(percent);
            if (answer != 0) {
              result = kCancelled;
              step = kCancelled;
              break;
            }
          }
        }
        if (door_->HasStopped() != 0) {
          result = kCancelled;
          step = kCancelled;
          break;
        }
        ++entriesExamined;
        if ((entriesExamined & mask) == 0) door_->ReleaseControlTemporary(kSeekLabel);
        // Step 6: one entry on.
        prior = current;
        hasPrior = true;
        step = door_->Step(index, backwards ? 1 : 0, current);
        if (step == 0 && walk.Beyond(index, current)) step = kEnd;
      }
      walk.Close();
      if (step != 0 && step != kEnd) {
        result = step;
        break;
      }
      if (found) break;
    }
    if (found || (result != kEnd)) break;
    // Step 8: this index is done.
    door_->Drop(index);
  }
  // Step 9.
  if (!found) {
    if (result == 0) result = kEnd;
    if (progress == nullptr && result == kEnd && seekTarget_ == 0) door_->ActionPending(backwards ? 0 : 100);
    entry.ref = ZrRef();
    return result;
  }
  Place(i, r, current);
  position = static_cast<uint32_t>(at < 0 ? 0 : at);
  return firstWarning != 0 ? firstWarning : 0;
}

void ZrFilterData::Place(long i, long r, const ZrFilterEntry& at) {
  state_.valid = true;
  state_.index = i;
  state_.range = r;
  state_.at = at;
  state_.keyLengths[0] = static_cast<uint16_t>(at.key.size());
  if (bounds_ != nullptr) state_.keyType = bounds_->Get(i, 0)->GetKeyType();
}

int ZrFilterData::Reached(ZrLocalBucketCru* owner, const unsigned char* key, uint32_t keyLength, const ZrRef& ref) {
  if (tree_ == nullptr || door_ == nullptr || sortCount != 0 || tree_->kind == kZrKindFalse) return 0;
  if (bounds_ == nullptr) {
    // The walk is the extent's, whose entries carry no key.
    Place(0, 0, ZrFilterEntry{{}, ref});
    return 0;
  }
  // A walk of the searched index alone: the object comes at the found
  // entry (over a member holding many values, at the entry it is
  // delivered at), in the first range that holds its key, when the match
  // takes it there.
  const int16_t searched = owner != nullptr ? owner->indexNumber : -2;
  if (bounds_->GetNum() == 1 && searched > 0 && bounds_->Get(0, 0)->GetIndex() == searched && key != nullptr) {
    int result = GatherFirst(0, 1, 0);
    if (result != 0) return result;
    ZrFilterEntry at{std::vector<unsigned char>(key, key + keyLength), ref};
    Walk walk(*this, false);
    long r = walk.FirstRangeHolding(0, walk.Ranges(0), at);
    auto delivered = deliveredAt_.find(0);
    if (delivered != deliveredAt_.end()) {
      auto first = delivered->second.find(IdentityOf(ref));
      if (first != delivered->second.end()) {
        r = first->second.range;
        at.key = first->second.key;
      }
    }
    if (r >= 0) {
      ZrTreeBounds bounds;
      result = walk.Open(0, r, bounds);
      ZrQListEntry candidate(nullptr, ref);
      int error = 0;
      if (result == 0)
        result = match(walk.first_, walk.last_, walk.covering_, candidate, at.key.data(),
                       static_cast<uint32_t>(at.key.size()), error, 1);
      walk.Close();
      if (result < 0) return result;
      if (result > 0) {
        Place(0, r, at);
        return 0;
      }
    }
  }
  // Otherwise a walk from the start that matches only the object's
  // entries finds where the filter delivers it.
  seekTarget_ = IdentityOf(ref);
  ZrQListEntry entry(nullptr, ZrRef());
  const int result = FilteredSeek(0, kZrSeekFromStart, entry, 1, 0, nullptr, nullptr);
  seekTarget_ = 0;
  return result < 0 && result != kEnd ? result : 0;
}
