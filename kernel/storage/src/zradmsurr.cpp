// Surrogate allocation of the administration object: the current block
// under critical section 13, blocks from the replicator switch's reserve
// (whose high-water mark is on disk before use), from a surrogate factory
// or from the top of the user range, the counters' settings and the repair
// of the counters at open; unique ids and stamps made from surrogates.
#include <cstdio>
#include <ctime>
#include <string>

#include "zradminl.h"
#include "zrbase.h"
#include "zrbaseloc.h"
#include "zrchecker.h"
#include "zrexcept.h"
#include "zrrepswitch.h"
#include "zrrootblk.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"
#include "zrsurrfac.h"
#include "zrsurrindex.h"
#include "zrthrmgr.h"
#include "zrtypemgr.h"

// Surrogates are handed out singly from a block in memory, described by nextSurr_ and
// remainingSurrs_; when it runs out, GetNextSurr refills it through FetchSurrs, which ZrLocalAdmin
// answers from a factory or the switch. The lower end of the free range moves up, while
// FetchLocalSurrs cuts blocks downward from the upper counter. ZrLocalAdmin's methods that move
// the lower end change it through the switch first and reset the reserve only after success.
// CheckUserSurrogates compares both ends with the surrogates stored in an index and moves them
// when they overlap.
ZrSurrogateIndex::~ZrSurrogateIndex() = default;

namespace {

// A surrogate as a 48-bit number and back (first word 0).
uint64_t Value(const ZrObjId& id) { return (uint64_t{id.high} << 32) | id.low; }
// The casts keep 48 bits, so a computed value has to fit them: 4294967301 becomes high 1 and low
// 5.
ZrObjId IdOf(uint64_t value) {
  return ZrObjId(0, static_cast<uint32_t>(value), static_cast<uint16_t>(value >> 32));
}
// The first word takes no part, so ids that differ only in base compare as equal.
bool Below(const ZrObjId& a, const ZrObjId& b) { return Value(a) < Value(b); }
bool IsNull(const ZrObjId& id) { return id.low == 0 && id.high == 0; }

}  // namespace

// ---- ZrAdmin

ZrObjId ZrAdmin::GetNextSurr() {
  CSChecker guard("ZrAdmin::GetNextSurr", ZrThreadMgr::ZrCSAdmin, base_);
  // 1.
  if (remainingSurrs_ == 0) {
    // The first surrogate of the new block is written straight into nextSurr_. After a failure
    // remainingSurrs_ is still 0, so the next call fetches again.
    if (FetchSurrs(nextSurr_, static_cast<short>(surrBlockSize_)) < 0) {
      nextSurr_ = ZrObjId();
      return ZrObjId();
    }
    remainingSurrs_ = static_cast<int16_t>(surrBlockSize_);
  }
  ZrObjId result;
  TakeSurrFromBlock(result);
  return result;
}

// Returns 1 for a surrogate from a counted block, 0 for an empty block and -1 for a block without
// a count (negative remainingSurrs_). In the last case out is set only if drawUnlimited was given.
// With next 100 and 3 remaining, out is 100, next becomes 101 and 2 remain.
int ZrAdmin::TakeSurrFromBlock(ZrObjId& out, bool drawUnlimited) {
  CSChecker guard("ZrAdmin::TakeSurrFromBlock", ZrThreadMgr::ZrCSAdmin, base_);
  if (remainingSurrs_ == 0) return 0;
  if (remainingSurrs_ < 0 && !drawUnlimited) return -1;
  // 2.
  if (remainingSurrs_ == -1 && IsNull(nextSurr_)) ++nextSurr_;
  // 3, 4.
  out = ZrObjId(0, nextSurr_.low, nextSurr_.high);
  ++nextSurr_;
  const int result = remainingSurrs_ < 0 ? -1 : 1;
  // A negative count is a state, not a quantity, and must not be counted down.
  if (remainingSurrs_ > 0) --remainingSurrs_;
  return result;
}

// The current block is dropped even when first is then refused, so the next GetNextSurr has to
// fetch. The limit itself is already outside the user range.
int ZrAdmin::SetFirstUserSurr(ZrObjId& first) {
  CSChecker guard("ZrAdmin::SetFirstUserSurr", ZrThreadMgr::ZrCSAdmin, base_);
  remainingSurrs_ = 0;
  first.base = 0;
  if (!Below(first, userSurrLimit_)) return ERR_ZR_NO_OBJECT_ID;
  nextSurr_ = first;
  return 0;
}

// Draws a single surrogate past the current block, which stays as it is. If the fetch succeeds
// with a null id, number keeps its old value.
int ZrAdmin::GenerateUniqueId(ZrInt64& number) {
  CSChecker guard("ZrAdmin::GenerateUniqueId", ZrThreadMgr::ZrCSAdmin, base_);
  ZrObjId id;
  int result = FetchSurrs(id, 1);
  if (result < 0) return result;
  if (!IsNull(id)) number = ZrInt64(id.low, static_cast<int32_t>(id.high));
  return result;
}

// The stamp is a surrogate and not a time. As a surrogate has only 48 bits, -1 cannot be mistaken
// for one.
ZrInt64 ZrAdmin::GetTransactionStartStamp() {
  ZrObjId next = GetNextSurr();
  if (IsNull(next)) return ZrInt64(-1);
  return ZrInt64(next.low, static_cast<int32_t>(next.high));
}

ZrInt64 ZrAdmin::GetTransactionTimeStamp() {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return ZrInt64(-1);
  // Milliseconds since the epoch: 5 s and 250000000 ns give 5250. The wall clock can be set back,
  // so later stamps need not be larger.
  const int64_t ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return ZrInt64(static_cast<uint32_t>(ms), static_cast<int32_t>(ms >> 32));
}

// With next 101 and 49 remaining the block ends at 149; with 0 remaining the result is the
// surrogate handed out last.
ZrObjId ZrAdmin::GetLastSurrOfBlock() {
  if (IsNull(nextSurr_)) return ZrObjId();
  return IdOf(Value(nextSurr_) + static_cast<uint64_t>(static_cast<int64_t>(remainingSurrs_)) - 1);
}

int ZrAdmin::GenIXFileName(ZrClassId& classId, ZrString& name) {
  char text[32];
  const bool dictionary = base_ != nullptr && base_->IsDictionary();
  std::snprintf(text, sizeof text, dictionary ? ZR_DICT_CLASS_INDEX_FILE : ZR_CLASS_INDEX_FILE,
                static_cast<int>(classId.number), "idx");
  name = text;
  return 0;
}

// Class number 7 gives "00007_" before the second part, or "_00007_" in a dictionary; without a
// base the plain form is used.
int ZrAdmin::GenBucketFileName(ZrClassId& classId, const ZrString& second, ZrString& name) {
  char number[16];
  const bool dictionary = base_ != nullptr && base_->IsDictionary();
  std::snprintf(number, sizeof number, dictionary ? "_%05d_" : "%05d_", static_cast<int>(classId.number));
  name = number;
  name += second;
  return 0;
}

// ---- ZrLocalAdmin

int ZrLocalAdmin::FetchSurrs(ZrObjId& first, short count) {
  // A factory takes precedence over the switch for as long as one is set.
  if (surrogateFactory_ != nullptr) return surrogateFactory_->Fetch(first, count);
  return switch_->FetchSurrogates(first, count);
}

// The unused rest of a block goes back to the switch's range; an empty or uncounted block has
// nothing to return.
int ZrLocalAdmin::Deinit(ZrObjId& next, short remaining) {
  if (remaining > 0) switch_->GetSurrogateRange().Merge(next, remaining);
  return 0;
}

int ZrLocalAdmin::SetFirstUserSurr(ZrObjId& first) {
  first.base = 0;
  int result = ZrAdmin::SetFirstUserSurr(first);
  // A value at the limit is refused before it reaches the root record.
  if (result < 0) return result;
  result = switch_->SetFirstUserSurr(first);
  if (result >= 0) switch_->ResetReserve(first);
  return result;
}

// Cuts count surrogates off the top of the free range: with the counter at 1000 and count 10, the
// counter becomes 990 and the block is 991 to 1000.
int ZrLocalAdmin::FetchLocalSurrs(ZrObjId& first, short count) {
  CSChecker guard("ZrLocalAdmin::FetchLocalSurrs", ZrThreadMgr::ZrCSAdmin, base_);
  first = ZrObjId();
  if (count <= 0) return ERR_ZR_ILLEGAL_CALL;
  ZrObjId upper;
  switch_->GetSurrogateCounter(upper);
  const uint64_t top = Value(upper);
  // Without this test the unsigned subtraction below would wrap round to a huge value.
  if (top < static_cast<uint64_t>(count)) return ERR_ZR_NO_OBJECT_ID;
  const ZrObjId candidate = IdOf(top - static_cast<uint64_t>(count));
  // The block may meet neither the surrogates handed out nor those
  // reserved below the high-water mark.
  if (Below(candidate, nextSurr_) || Below(candidate, switch_->GetRootBlock()->GetHighestSurr()) ||
      Below(candidate, switch_->GetNextReserved()))
    return ERR_ZR_NO_OBJECT_ID;
  // The counter is moved before the block is given out; if that fails, first stays null and the
  // limit is unchanged.
  int result = switch_->UpdateSurrogateCounter(candidate);
  if (result < 0) return result;
  userSurrLimit_ = candidate;
  first = IdOf(Value(candidate) + 1);
  return 0;
}

// A null factory leads back to the switch. The rest of the old block is dropped, so that the next
// surrogate comes from the new source. The pointer is kept, so the factory must live until it is
// replaced.
int ZrLocalAdmin::AllocateSurrogatesVia(ZrSurrogateFactory* factory) {
  CSChecker guard("ZrLocalAdmin::AllocateSurrogatesVia", ZrThreadMgr::ZrCSAdmin, base_);
  surrogateFactory_ = factory;
  remainingSurrs_ = 0;
  nextSurr_ = ZrObjId();
  return 0;
}

int ZrLocalAdmin::InitializeObjectIdSettings(const ZrObjId& first, const ZrObjId& last) {
  if (switch_->IsReplicationEnabled()) return ERR_ZR_REPLICATION_ON;
  ZrObjId upper;
  switch_->GetSurrogateCounter(upper);
  // The new range may only narrow the free one: with 500 next in reserve and an upper counter of
  // 1000, first must be at least 501 and last at most 1000.
  if (!Below(switch_->GetNextReserved(), first) || Below(upper, last)) return ERR_ZR_INVALID_PARAMETER;
  ZrObjId next = first;
  int result = switch_->SetFirstUserSurr(next);
  if (result < 0) return result;
  switch_->ResetReserve(next);
  switch_->GetRootBlock()->SetFirstUserSurr(last);
  return switch_->GetRootBlock()->ConvertIndexes();
}

int ZrLocalAdmin::GetCurrentObjectIdSettings(ZrObjId& next, ZrObjId& upper) {
  next = switch_->GetNextReserved();
  return switch_->GetSurrogateCounter(upper);
}

// Moves the lower end past a client's highest surrogate if that has reached the mark; a null or
// lower one needs nothing.
int ZrLocalAdmin::CompareSurrOfClientWithServer(ZrObjId& highest) {
  if (IsNull(highest)) return 0;
  CSChecker guard("ZrLocalAdmin::CompareSurrOfClientWithServer", ZrThreadMgr::ZrCSAdmin, base_);
  const ZrObjId mark = switch_->GetRootBlock()->GetHighestSurr();
  if (Below(highest, mark)) return 0;
  // The transaction resource's switch to read-only access is the
  // transaction layer's.
  if (Below(mark, switch_->GetNextReserved())) return ERR_ZR_HIGHEST_SURROGATE;
  // A whole block beyond the client's highest is skipped: 1200 with a block size of 50 gives 1251.
  const ZrObjId next = IdOf(Value(highest) + surrBlockSize_ + 1);
  int result = switch_->SetFirstUserSurr(next);
  if (result >= 0) switch_->ResetReserve(next);
  return result;
}

int ZrLocalAdmin::CheckUserSurrogates() {
  // The root class's bucket opens its extent's surrogate index with the
  // bucket layer; without it there is nothing to compare.
  return CheckUserSurrogates(nullptr);
}

namespace {

std::string Printed(const ZrObjId& id) {
  ZrString text;
  id.PrintToZrString(text, nullptr);
  return text.StrGet() != nullptr ? text.StrGet() : "";
}

// An index without a matching surrogate means there is no conflict, so it counts as success.
int Found(int result) { return result == ERR_ZR_INDEX_VALUE_NOT_FOUND ? 0 : result; }

}  // namespace

int ZrLocalAdmin::CheckUserSurrogates(ZrSurrogateIndex* index) {
  // 1.
  if (base_ == nullptr || base_->IsDictionary() || (base_->GetRunningMode() & 0x0002)) return 0;
  if (index == nullptr) return 0;
  // 2. The count of the replication runtime record joins with replication.
  uint32_t objects = 0;
  int result = index->Count(objects);
  if (result < 0 || objects == 0) return result < 0 ? result : 0;
  // 3.
  ZrSwitchRootBlock* root = switch_->GetRootBlock();
  const ZrObjId mark = root->GetHighestSurr();
  ZrObjId upper;
  switch_->GetSurrogateCounter(upper);
  ZrObjId initial = StartOfTempSurrs();
  initial += static_cast<short>(-1);
  // An upper counter still at its start value means no block was cut from the top, so every stored
  // surrogate should lie below the mark. With mark 500 and highest 700, the next one becomes 701.
  if (upper == initial) {
    ZrObjId highest;
    result = index->Highest(highest);
    if (result < 0) return Found(result);
    if (!Below(highest, mark)) {
      char text[160];
      std::snprintf(text, sizeof text, "next surrogate %s not greater than highest surrogate %s",
                    Printed(mark).c_str(), Printed(highest).c_str());
      Inform(text, 0);
      ZrObjId next = IdOf(Value(highest) + 1);
      result = switch_->SetFirstUserSurr(next);
      if (result >= 0) switch_->ResetReserve(next);
    }
    return result;
  }
  // 4.
  ZrObjId found;
  // Once blocks were cut from the top, stored surrogates may lie below the mark or above the upper
  // counter, but not between.
  result = index->FirstAtOrAbove(mark, found);
  if (result < 0) return Found(result);
  if (Below(upper, found)) return 0;
  char text[200];
  std::snprintf(text, sizeof text, "user surrogate limit mismatch: next(%s), found(%s), last(%s)",
                Printed(mark).c_str(), Printed(found).c_str(), Printed(upper).c_str());
  Inform(text, 0);
  uint64_t low = Value(found), high = Value(upper);
  // Halves the range from the first offending surrogate to the upper counter, looking for a gap
  // between stored neighbours of the middle. Each round raises low or lowers high, or else the
  // loop ends.
  while (low < high) {
    const uint64_t middle = low + (high - low) / 2;
    ZrObjId below, above;
    uint64_t from = low, to = Value(upper) + 1;
    if (index->NearestBelow(IdOf(middle), below) == 0) from = Value(below);
    if (index->NearestAbove(IdOf(middle), above) == 0) to = Value(above);
    // At least two free surrogates are required. Neighbours 700 and 900 give 701 as the next
    // surrogate and 899 as the upper counter.
    if (from + 1 < to - 1) {
      ZrObjId next = IdOf(from + 1);
      result = switch_->SetFirstUserSurr(next);
      if (result < 0) return result;
      switch_->ResetReserve(next);
      return switch_->UpdateSurrogateCounter(IdOf(to - 1));
    }
    // No room around the middle: on into the upper half, then the lower.
    if (to <= high && to > low)
      low = to;
    else if (from > low)
      high = from;
    else
      break;
  }
  // The search met no usable gap; neither counter has been changed.
  return ERR_ZR_NO_OBJECT_ID;
}
