// Reference lists of sub-queries, the progress of a plan run, the cached
// class-description look-up and the check of a reference list.
#include "zrqbucketops.h"

#include <type_traits>

#include "zrbase.h"
#include "zrclassdict.h"
#include "zrerrcodes.h"
#include "zrexcept.h"
#include "zrmetatype.h"
#include "zrset.h"
#include "zrsyslog.h"

namespace {

const int kNoEntry = -2005;
const int kCannotInsert = -2016;
const int kStopped = -2000;
const int kNoClass = -2003;
const int kOtherDatabase = -2204;

static_assert(std::is_trivially_copyable<ZrQRef>::value, "entries are copied as bytes");

}  // namespace

// ---- ZrQRefList

ZrQRefList::ZrQRefList() : list_(sizeof(ZrQRef), 0) {}

ZrQRefList::ZrQRefList(int count) : list_(sizeof(ZrQRef), count > 0 ? static_cast<uint32_t>(count) : 0) {}

ZrQRefList::~ZrQRefList() = default;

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
  if (entry.ref.database != 0) flags |= kSeveralDatabases;
  return 0;
}

int ZrQRefList::Put(const ZrQRef& entry) {
  if (position_ < 0 || position_ >= GetNum()) return kNoEntry;
  return list_.Update(static_cast<uint32_t>(position_), &entry) == 0 ? 0 : kNoEntry;
}

int ZrQRefList::Delete(int shrink) {
  if (position_ < 0 || position_ >= GetNum()) return kNoEntry;
  return list_.Delete(static_cast<uint32_t>(position_), shrink) == 0 ? 0 : kNoEntry;
}

int ZrQRefList::TruncateToMark() {
  for (long at = position_; at >= mark_; --at)
    if (at < GetNum()) list_.Delete(static_cast<uint32_t>(at), 0);
  position_ = mark_;
  return 0;
}

void ZrQRefList::Reset() {
  list_.Clear();
  position_ = 0;
  mark_ = 0;
  database = 0;
  flags = 0;
}

// ---- Progress

uint32_t ZrQExecSections(uint32_t counter) { return counter < 10 ? counter + 1 : counter * 10 / 9 + 1; }

ZrIdxProgress::ZrIdxProgress(ZrExcept* hub, uint32_t sections) : hub_(hub), sections_(sections < 1 ? 1 : sections) {}

int ZrIdxProgress::SetTotal(unsigned long total) {
  total_ = weight_ >= 2 ? total * weight_ : total;
  return 0;
}

int ZrIdxProgress::SetProgress(unsigned long position) {
  if (total_ == 0 || total_ < position) return 0;
  position_ = position;
  const auto percent = static_cast<int16_t>(position * 100 / total_);
  if (percent <= last_) return 0;
  last_ = percent;
  const auto reported = static_cast<short>(weight_ * static_cast<uint32_t>(percent) / sections_ +
                                           static_cast<uint32_t>(index_) * 100 / sections_);
  if (hub_ != nullptr && hub_->ActionPending(reported) != 0) return kStopped;
  if (ZARN_Service_hasStopped() != 0) return kStopped;
  return 0;
}

int ZrIdxProgress::EnterNextSection() {
  if (static_cast<uint32_t>(index_) + weight_ >= sections_) return 0;
  int result = 0;
  if (index_ >= 0 && last_ != 100) result = SetProgress(total_);
  index_ = static_cast<int16_t>(index_ + static_cast<int16_t>(weight_));
  last_ = -1;
  total_ = 0;
  weight_ = 1;
  position_ = 0;
  return result;
}

int ZrIdxProgress::JoinSection() {
  if (total_ != 0 && weight_ >= 2) total_ = total_ * (weight_ + 1) / weight_;
  ++weight_;
  return 0;
}

int ZrIdxProgress::Step() {
  const int result = SetProgress(position_);
  position_ += weight_;
  return result;
}

// ---- Class descriptions

int ZrGetClassDescCached(ZrBase* base, const ZrClassId& classId, ZrMetaType*& desc, ZrClassId* last) {
  if (last != nullptr && desc != nullptr && last->number == classId.number && last->version == classId.version)
    return 0;
  ZrClassDict* dict = base != nullptr ? base->GetDictionary() : nullptr;
  if (dict == nullptr) return kNoClass;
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

int ZrQMapAccessError(int error, const ZrRef& ref) {
  if (error == 2017 || error == -2017 || error == -2105 || (error < 0 && ref.IsInvalid())) return 2017;
  if (error == -2040 || error == -2041) return 2041;
  return error;
}

int ZrQRefHost::MapAccessError(int error, const ZrRef& ref) {
  const int mapped = ZrQMapAccessError(error, ref);
  return mapped == -2310 ? 2310 : mapped;
}

int ZrQRefQuery(ZrQRefList& list, ZrQTElem* tree, ZrQRefHost& host, uint16_t keepAll, uint16_t from, uint16_t to,
                ZrExcept* hub) {
  const long count = list.GetNum();
  list.SetPosition(0);
  int error = 0;
  int warning = 0;
  int lastPercent = -1;
  for (long i = 0; i < count && error == 0; ++i) {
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
    int answer = -2017;
    if (entry.ref.IsValid()) {
      ZrRef reached = entry.ref;
      answer = host.CompareThroughReference(tree, entry.ref, reached);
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
