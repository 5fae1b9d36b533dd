// The query specification of an index query, its bounds, result list,
// derived-class list and progress forwarding.
#include "zrqspec.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "zrport.h"

namespace {

// Answered for a range index outside the list, and reported by Find when no held entry matches the
// reference.
const int kNoEntry = -2005;
const int kNoMemory = -2030;
const int kNoList = -2002;

// At least one byte is allocated, so an empty image still gives a pointer and null means that
// memory ran out.
char* CopyImage(const void* image, uint32_t length) {
  char* copy = static_cast<char*>(zrport::Allocate(length > 0 ? length : 1));
  if (copy != nullptr && length > 0) std::memcpy(copy, image, length);
  return copy;
}

}  // namespace

ZrQueryComparison::~ZrQueryComparison() = default;

// ---- Bounds.

ZrTreeBounds::ZrTreeBounds() {
  lowerKind = ZR_BOUND_KIND_EMPTY_LOWER;
  upperKind = ZR_BOUND_KIND_EMPTY_UPPER;
}

void ZrTreeBounds::Reset() {
  zrport::Free(lower);
  zrport::Free(upper);
  lower = upper = nullptr;
  lowerLength = upperLength = 0;
  lowerInclusive = upperInclusive = 0;
  lowerKind = ZR_BOUND_KIND_EMPTY_LOWER;
  upperKind = ZR_BOUND_KIND_EMPTY_UPPER;
}

// The held image is freed before the new one is copied, so `image` must not point into this
// object's own bound. A null image opens the bound again and `kind` is then ignored.
int ZrTreeBounds::SetLower(const void* image, uint32_t length, uint16_t kind) {
  zrport::Free(lower);
  lower = nullptr;
  lowerLength = 0;
  lowerKind = image != nullptr ? kind : ZR_BOUND_KIND_EMPTY_LOWER;
  lowerInclusive = (lowerKind & ZR_BOUND_KIND_INCLUSIVE) != 0;
  if (image == nullptr) return 0;
  // A longer image is cut, not refused, and the bound keeps its leading bytes. The length is
  // stored in a uint8_t, so the limit must not exceed 255.
  if (length > ZrINDEX_MAX_KEYLEN) length = ZrINDEX_MAX_KEYLEN;
  if ((lower = CopyImage(image, length)) == nullptr) return kNoMemory;
  lowerLength = static_cast<uint8_t>(length);
  return 0;
}

int ZrTreeBounds::SetUpper(const void* image, uint32_t length, uint16_t kind) {
  zrport::Free(upper);
  upper = nullptr;
  upperLength = 0;
  upperKind = image != nullptr ? kind : ZR_BOUND_KIND_EMPTY_UPPER;
  upperInclusive = (upperKind & ZR_BOUND_KIND_INCLUSIVE) != 0;
  if (image == nullptr) return 0;
  if (length > ZrINDEX_MAX_KEYLEN) length = ZrINDEX_MAX_KEYLEN;
  if ((upper = CopyImage(image, length)) == nullptr) return kNoMemory;
  upperLength = static_cast<uint8_t>(length);
  return 0;
}

// Copies both images but shares `element`. Assigning an object to itself has to stop early,
// because SetLower would free the very image it is about to copy.
int ZrTreeBounds::Assign(const ZrTreeBounds& other) {
  if (&other == this) return 0;
  int result = SetLower(other.lower, other.lowerLength, other.lowerKind);
  if (result == 0) result = SetUpper(other.upper, other.upperLength, other.upperKind);
  // The setters derive these flags from the kinds; the source may hold other values, so its own
  // are taken over afterwards.
  lowerInclusive = other.lowerInclusive;
  upperInclusive = other.upperInclusive;
  element = other.element;
  return result;
}

ZrIdxTreeArgs::ZrIdxTreeArgs(ZrBucket* bucket, short index, char keyType, unsigned long keyLength)
    : bucket_(bucket), index_(index), keyType_(keyType), keyLength_(keyLength) {}

ZrIdxTreeArgs::~ZrIdxTreeArgs() = default;

int ZrIdxTreeArgs::AppendRange(const ZrTreeBounds& range) {
  std::unique_ptr<ZrTreeBounds> copy(new (std::nothrow) ZrTreeBounds);
  if (copy == nullptr || copy->Assign(range) != 0) return kNoMemory;
  ranges_.push_back(std::move(copy));
  return 0;
}

int ZrIdxTreeArgs::Get(long i, ZrTreeBounds& bounds) const {
  if (i < 0 || i >= GetNum()) return kNoEntry;
  return bounds.Assign(*ranges_[static_cast<size_t>(i)]);
}

void ZrIdxTreeArgs::GetPreQTrees(ZrQTree*& first, ZrQTree*& second, ZrQTree*& third) const {
  first = pre_[0];
  second = pre_[1];
  third = pre_[2];
}

// The slots are cleared before the index check, so after a failure GetPreQTrees hands out null
// pointers and not those of an earlier range.
int ZrIdxTreeArgs::CalcPreQTrees(long i) {
  pre_[0] = pre_[1] = pre_[2] = nullptr;
  if (i < 0 || i >= GetNum()) return kNoEntry;
  pre_[0] = ranges_[static_cast<size_t>(i)]->element;
  return 0;
}

// ---- Classes in scope.

void ZrDerivedList::Add(const ZrClassId& classId) { classes_.insert(classId.number); }

// Membership goes by class number alone; the version is ignored and no base class is looked up
// here.
unsigned short ZrDerivedList::IsDerivedFrom(const ZrClassId& classId) const {
  return classes_.count(classId.number) != 0 ? 1 : 0;
}

// ---- Progress.

ZrQProgress::~ZrQProgress() = default;
int ZrQProgress::SetTotal(unsigned long) { return 0; }
int ZrQProgress::SetProgress(unsigned long) { return 0; }
int ZrQProgress::EnterNextSection() { return 0; }
int ZrQProgress::JoinSection() { return 0; }
int ZrQProgress::Step() { return 0; }

// ---- Result lists.

// Equal references (identifier and database) give equal keys.
uint64_t ZrQList::Key(const ZrRef& ref) {
  // Database 1 with identifier high 2 and low 5 gives 0x0001000200000005. The parts stay apart as
  // long as id.high fits into 16 bits.
  return (static_cast<uint64_t>(ref.database) << 48) | (static_cast<uint64_t>(ref.id.high) << 32) | ref.id.low;
}

ZrQList::ZrQList(ZrTypeMgr* types, unsigned long) : types_(types) {}

ZrQList::~ZrQList() = default;

// Answers 0 for a new entry, 1 for a reference already held by a keyed list, and kNoMemory when
// the sort values cannot be copied. A list that is not keyed accepts duplicates.
int ZrQList::Add(const ZrQListEntry& entry, unsigned short sortCount) {
  const bool keyed = (flags & kByReference) != 0;
  int status = 0;
  if (keyed && Find(entry.ref, status) != nullptr) return 1;
  ZrQSortValue* sorts = nullptr;
  if (sortCount > 0 && entry.sortValues != nullptr) {
    std::unique_ptr<ZrQSortValue[]> copy(new (std::nothrow) ZrQSortValue[sortCount]);
    if (copy == nullptr) return kNoMemory;
    ZrQCopySortValues(copy.get(), entry.sortValues, sortCount);
    sorts = copy.get();
    sorts_.push_back(std::move(copy));
  }
  // The key is entered first because entries_.size() is then still the index the new entry will
  // get: the third entry is filed under 2.
  if (keyed) byRef_.emplace(Key(entry.ref), entries_.size());
  entries_.emplace_back(sorts, entry.ref);
  entries_.back().flags = entry.flags;
  return 0;
}

ZrQListEntry* ZrQList::Find(const ZrRef& ref, int& status) const {
  status = 0;
  // The map is used while it covers all entries. If the list was switched to keyed after entries
  // had been added, the sizes differ and the scan below answers instead.
  if ((flags & kByReference) != 0 && byRef_.size() == entries_.size()) {
    auto at = byRef_.find(Key(ref));
    if (at != byRef_.end()) return Get(at->second);
  } else {
    // A list in insertion order (or keyed only later) is scanned.
    for (const ZrQListEntry& held : entries_)
      if (held.ref == ref) return const_cast<ZrQListEntry*>(&held);
  }
  status = kNoEntry;
  return nullptr;
}

// ---- The specification.

ZrQSpec::ZrQSpec(ZrTypeMgr* types, unsigned short sortCount, ZrQSortValueDesc* descs, const ZrClassId& classId)
    : types(types), sortCount(sortCount), sortDescs(descs), classId(classId) {}

ZrQSpec::~ZrQSpec() { delete treeArgs; }

int ZrQSpec::SetTotalOfSection(unsigned long total) { return progress != nullptr ? progress->SetTotal(total) : 0; }

int ZrQSpec::SetProgressOfSection(unsigned long position) {
  return progress != nullptr ? progress->SetProgress(position) : 0;
}

int ZrQSpec::EnterNextSection() { return progress != nullptr ? progress->EnterNextSection() : 0; }

// With `notCompared` set, bit 0 is cleared in the caller's own entry and the result count is
// raised before the list sees the entry.
int ZrQSpec::Add(ZrQListEntry& entry, int notCompared) {
  if (results == nullptr) return kNoList;
  if (notCompared != 0) {
    entry.flags &= static_cast<uint16_t>(~1u);
    ++results->count;
  }
  return results->Add(entry, sortCount);
}
