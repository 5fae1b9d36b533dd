// The administration view of one database: binding and opening the base,
// its names, the clients and the event log through the database shell of
// the base's administration object, and the index descriptions' texts and
// state changes.
#include "zrdbadmin.h"

#include <new>
#include <string>

#include "zradmin.h"
#include "zradmop.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrdbidxlist.h"
#include "zrdbshell.h"
#include "zrerrcodes.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrparset.h"
#include "zrsessioncodes.h"

namespace {

// Results below zero are failures and callers test only the sign, so a non-negative result from
// the base or its administration is passed on unchanged.
const int kNotInContext = -2993;
const int kBadArgument = -2002;
const int kIllegalCall = -2998;
const int kOutside = -2005;
const int kListOutside = -502;
// An event request must select at least one of these six low bits: 0x40 alone is refused, while
// 0x41 is accepted and kept whole.
const uint32_t kAllGroups = 0x3F;
const unsigned short kAdministrationRunning = 0x3001;
// The limit is inclusive: class number 99 still counts as a system class, 100 is the first user
// class.
const uint32_t kLastSystemClass = 99;
const char* const kAllSet = "AllSet";

// The name getters return references, so the answer for an unbound object has to outlive the call;
// a local static does.
const ZrString& Empty() {
  static const ZrString empty;
  return empty;
}

// A missing base, administration object or shell gives the same answer, ERR_ZR_NOT_OPEN. The
// operation stays the caller's, which can read its results after the return, as Poll does with the
// highest stamp.
int RunOnShell(ZrBase* base, ZrShellOperation* operation) {
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  ZrDatabaseShell* shell = admin != nullptr ? admin->GetDatabaseShell() : nullptr;
  if (shell == nullptr) return ERR_ZR_NOT_OPEN;
  return shell->ExecuteOperation(operation);
}

}  // namespace

// ---- ZrDatabaseAdministration

ZrDatabaseAdministration::~ZrDatabaseAdministration() {
  // Only a base created by the opening UseBase is deleted; one handed in by pointer belongs to its
  // caller.
  if (owned_ != 0) delete base_;
}

int ZrDatabaseAdministration::UseBase(ZrBase* base) {
  base_ = base;
  owned_ = 0;
  return 0;
}

// The new base is held locally until connecting and opening have both succeeded, so base_ never
// points to a half-opened one. If the allocation itself fails, the present binding is left as it
// was.
int ZrDatabaseAdministration::UseBase(const ZrString& server, const ZrString& name, unsigned short mode,
                                      unsigned short openFlags, ZrClassDict* dictionary) {
  auto* base = new (std::nothrow) ZrBase;
  if (base == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  int result = base->Connect(server);
  if (result >= 0) {
    // Set ahead of both ways of opening, so the base already carries the mode when it opens.
    base->SetRunningMode(kAdministrationRunning);
    // The communication mode is asked for only after Connect has succeeded. The remote branch uses
    // baseOpen because the two extra parameters have no place in the call to Open.
    if (base->GetCommMode() == ZrCommRemote) {
      ZrParameterSet parameters;
      parameters.Append(ZrString("transmitRunningMode"), ZrString("true"), 0);
      parameters.Append(ZrString("hideBase"), ZrString("true"), 0);
      // baseOpen takes no open flags: they go where Open would put them,
      // for the dictionary the open loads.
      base->SetOpenDictWithFactory(openFlags);
      result = base->baseOpen(name, mode, 0, dictionary, &parameters);
    } else {
      result = base->Open(name, mode, dictionary, openFlags);
    }
  }
  if (result < 0) {
    delete base;
    base_ = nullptr;
    owned_ = 0;
    return result;
  }
  base_ = base;
  owned_ = 1;
  return result;
}

int ZrDatabaseAdministration::ReleaseBase() {
  // A borrowed base is only forgotten: it is neither closed nor disconnected, since its owner may
  // still be using it.
  if (owned_ == 0) {
    base_ = nullptr;
    return 0;
  }
  int result = 0;
  if (base_ != nullptr) {
    // Disconnect runs even when Close has failed, and the first failure is the one reported. Close
    // -1 with Disconnect -3 gives -1, Close 0 with Disconnect -3 gives -3, and two non-negative
    // results give that of Close.
    const int closed = base_->Close();
    const int disconnected = base_->Disconnect();
    result = closed < 0 ? closed : disconnected >= 0 ? closed : disconnected;
    delete base_;
  }
  base_ = nullptr;
  owned_ = 0;
  return result;
}

int ZrDatabaseAdministration::FileInfo(ZrFileInfo* data, ZrFileInfo* index) {
  // No bound base answers -2993, whereas a bound base without an administration object answers
  // ERR_ZR_NOT_OPEN, so a caller can tell the two apart.
  if (base_ == nullptr) return kNotInContext;
  ZrAdmin* admin = base_->GetAdmin();
  if (admin == nullptr) return ERR_ZR_NOT_OPEN;
  return admin->DatabaseFileInfo(data, index);
}

const ZrString& ZrDatabaseAdministration::GetServer() const { return base_ ? base_->GetServer() : Empty(); }
const ZrString& ZrDatabaseAdministration::GetPhysicalServer() const {
  return base_ ? base_->GetPhysicalServer() : Empty();
}
const ZrString& ZrDatabaseAdministration::GetDbName() const { return base_ ? base_->GetDbName() : Empty(); }
const ZrString& ZrDatabaseAdministration::GetLogicalName() const {
  return base_ ? base_->GetLogicalName() : Empty();
}
const ZrString& ZrDatabaseAdministration::GetPhysicalName() const {
  return base_ ? base_->GetPhysicalName() : Empty();
}
const ZrString& ZrDatabaseAdministration::GetPhysicalDictName() const {
  return base_ ? base_->GetPhysicalDictName() : Empty();
}
const ZrString& ZrDatabaseAdministration::GetLogicalDictName() const {
  return base_ ? base_->GetLogicalDictName() : Empty();
}
const ZrString& ZrDatabaseAdministration::GetDictName() const { return base_ ? base_->GetDictName() : Empty(); }
const ZrDateTime& ZrDatabaseAdministration::GetDictTimestamp() const {
  static const ZrDateTime zero;
  return base_ ? base_->GetDictTimestamp() : zero;
}
ZrTypeMgr* ZrDatabaseAdministration::GetTypeMgr() const { return base_ ? base_->GetTypeMgr() : nullptr; }

int ZrDatabaseAdministration::ListClients(ZrProcessInfoList& list, unsigned short allDatabases) {
  // This test must come before the operation is built, because its constructor argument may call
  // GetDBid on the base. The operation works on the caller's list through the pointer.
  if (base_ == nullptr) return kNotInContext;
  ZrShellListProcessesOperation operation(allDatabases != 0 ? -1 : base_->GetDBid(), &list);
  return RunOnShell(base_, &operation);
}

int ZrDatabaseAdministration::InitDatabaseEventIterator(ZrDatabaseEventIterator& iterator, unsigned long start,
                                                        unsigned long groups) {
  // The start is narrowed to 32 bits before the comparison, so -1 passed as a 64-bit unsigned long
  // also matches 0xFFFFFFFF. A refused call leaves the iterator untouched; an accepted one stores
  // a nonzero start, which the iterator's reading methods require.
  const uint32_t first = static_cast<uint32_t>(start);
  if ((groups & kAllGroups) == 0 || (first != 1 && first != 0xFFFFFFFF)) return kBadArgument;
  iterator.groups_ = static_cast<uint32_t>(groups);
  iterator.start_ = first;
  iterator.base_ = base_;
  return 0;
}

// The answer is 0 even when nothing could be read. Failure shows later: without a list the
// iterator's getters answer -2998, and with an empty one -2005.
int ZrDatabaseAdministration::InitDBIndexInfoIterator(ZrDBIndexInfoIterator& iterator,
                                                      unsigned short userClassesOnly) {
  iterator.Reset();
  ZrAdmin* admin = base_ != nullptr ? base_->GetAdmin() : nullptr;
  if (admin != nullptr) {
    ZrDBIdxDescList entries;
    int filled = 0;
    {
      // The inner scope ends the guard as soon as the entries are copied out, before the
      // descriptions are built.
      MTXChecker guard("ZrDatabaseAdministration::InitDBIndexInfoIterator", 0, base_);
      filled = admin->FillDBIdxDescList(entries);
    }
    if (filled >= 0) {
      iterator.list_ = new (std::nothrow) std::vector<ZrDBIndexInfo*>;
      ZrClassDict* dictionary = base_->GetDictionary();
      // The loop condition also covers a list that could not be allocated; the iterator then stays
      // without one.
      for (uint32_t at = 0; iterator.list_ != nullptr && at < entries.GetNum(); ++at) {
        ZrDBIdxDescEntry* entry = entries.Element(at);
        if (entry == nullptr || (userClassesOnly != 0 && entry->GetClassNumber() <= kLastSystemClass)) continue;
        if (auto* info = new (std::nothrow) ZrDBIndexInfo(dictionary, *entry)) iterator.list_->push_back(info);
      }
    }
  }
  iterator.index_ = 0;
  iterator.base_ = base_;
  return 0;
}

// Writes the changed descriptions back by comparing them with freshly read entries. Both sequences
// are walked once, so the descriptions must keep the relative order of the entries: with entries
// A, B, C, the descriptions A, C match and B is passed over, but C, A would fail at A.
int ZrDatabaseAdministration::UpdateDBIndexInfo(ZrDBIndexInfoIterator& iterator, unsigned short flag) {
  if (iterator.list_ == nullptr) return 0;
  ZrAdmin* admin = base_ != nullptr ? base_->GetAdmin() : nullptr;
  if (admin == nullptr) return ERR_ZR_NOT_OPEN;
  ZrDBIdxDescList entries;
  int result = 0;
  {
    MTXChecker guard("ZrDatabaseAdministration::UpdateDBIndexInfo", 0, base_);
    result = admin->FillDBIdxDescList(entries);
  }
  if (result < 0) return result;
  ZrDBIdxDescList changes;
  uint32_t cursor = 0;
  for (ZrDBIndexInfo* info : *iterator.list_) {
    ZrDBIdxDescEntry* matched = nullptr;
    // The increment also runs after a match, so the search for the next description starts just
    // behind the matched entry.
    for (; cursor < entries.GetNum() && matched == nullptr; ++cursor) {
      ZrDBIdxDescEntry* entry = entries.Element(cursor);
      // The system classes' entries are passed over for the descriptions
      // of user classes; an iterator filled with every class holds theirs.
      if (entry == nullptr || (entry->GetClassNumber() <= kLastSystemClass && info->classNumber > kLastSystemClass))
        continue;
      const ZrString& name = entry->GetIndexName();
      // An unnamed entry is known by the set name "AllSet", the same substitution that the
      // ZrDBIndexInfo constructor makes.
      const bool sameSet = name.IsEmpty() ? info->setName == ZrString(kAllSet) : info->setName == name;
      if (entry->GetClassNumber() == info->classNumber && sameSet && info->indexName == name) matched = entry;
    }
    // This comes before the test for modification, so an unmodified description whose index has
    // disappeared also stops the update, before anything is written.
    if (matched == nullptr) return kBadArgument;
    if (info->IsMarkModified() == 0) continue;
    const uint32_t low = info->flags & 0xFFFF;
    if (matched->GetState() == info->state && (matched->GetUnique() & 0xFFFF) == low) continue;
    // The change starts as a copy of the current entry, and only the state and the low 16 flag
    // bits come from the description. A current word 0x00010002 with low bits 0x0005 becomes
    // 0x00010005.
    ZrDBIdxDescEntry change(*matched);
    change.SetState(info->state);
    change.SetUnique((matched->GetUnique() & 0xFFFF0000u) | low);
    changes.Insert(changes.GetNum(), change);
  }
  // When no description differs from its entry, the second guard is not taken and the result of
  // reading the entries is returned.
  if (changes.GetNum() == 0) return result;
  MTXChecker guard("ZrDatabaseAdministration::UpdateDBIndexInfo", 1, base_);
  return admin->UpdateDBIdxDescList(changes, flag);
}

// ---- ZrDBIndexInfoIterator

ZrDBIndexInfoIterator::~ZrDBIndexInfoIterator() { Reset(); }

// The iterator owns the list and its descriptions, so pointers obtained from it are invalid after
// this call.
void ZrDBIndexInfoIterator::Reset() {
  if (list_ != nullptr) {
    for (ZrDBIndexInfo* info : *list_) delete info;
    delete list_;
  }
  list_ = nullptr;
  index_ = 0;
}

uint32_t ZrDBIndexInfoIterator::GetCount() const {
  return list_ != nullptr ? static_cast<uint32_t>(list_->size()) : 0;
}

int ZrDBIndexInfoIterator::GetFirstDBIndexInfo(ZrDBIndexInfo*& info) {
  info = nullptr;
  if (list_ == nullptr) return kIllegalCall;
  index_ = 0;
  if (list_->empty()) return kOutside;
  info = (*list_)[0];
  return 0;
}

// The position starts at 0, so calling this first yields the second description. At the end the
// position stays: with three descriptions it stops at 2 and further calls answer -2005.
int ZrDBIndexInfoIterator::GetNextDBIndexInfo(ZrDBIndexInfo*& info) {
  info = nullptr;
  if (list_ == nullptr) return kIllegalCall;
  if (index_ + 1 >= list_->size()) return kOutside;
  info = (*list_)[++index_];
  return 0;
}

// ---- ZrDatabaseEventIterator

int ZrDatabaseEventIterator::Poll(unsigned long& newEvents) {
  newEvents = 0;
  if (start_ == 0) return kIllegalCall;
  // The scan is given the same list that holds earlier events, so the growth in its count is the
  // number of new ones.
  const uint32_t before = events_.GetCount();
  ZrShellScanEventLogOperation scan(start_, ZrDateTime(), ZrDateTime(), groups_, 0, 2, &events_);
  const int result = RunOnShell(base_, &scan);
  if (result >= 0) {
    newEvents = events_.GetCount() - before;
    // The next scan begins one behind the highest stamp seen, for example at 42 after 41, so these
    // events are not asked for again. Without new events the start stays.
    if (newEvents != 0) start_ = static_cast<uint32_t>(scan.GetHighestStamp()) + 1;
  }
  return result;
}

int ZrDatabaseEventIterator::At(uint32_t index, ZrDatabaseEvent*& event) {
  event = nullptr;
  const int result = events_.Get(index, event);
  // The list's own code for an index outside it, -502, becomes the -2005 that the index iterator
  // uses as well.
  return result == kListOutside ? kOutside : result;
}

int ZrDatabaseEventIterator::GetFirstEvent(ZrDatabaseEvent*& event) {
  if (start_ == 0) return kIllegalCall;
  index_ = 0;
  return At(index_, event);
}

int ZrDatabaseEventIterator::GetLastEvent(ZrDatabaseEvent*& event) {
  if (start_ == 0) return kIllegalCall;
  // With no events the index reaches At as 0xFFFFFFFF, which lies outside the list.
  index_ = events_.GetCount() - 1;
  return At(index_, event);
}

int ZrDatabaseEventIterator::GetNextEvent(ZrDatabaseEvent*& event) {
  if (start_ == 0) return kIllegalCall;
  // The position moves even when the answer is a failure. With three events, a step from 2 goes to
  // 3 and finds nothing, and GetPreviousEvent then returns to the last event.
  return At(++index_, event);
}

int ZrDatabaseEventIterator::GetPreviousEvent(ZrDatabaseEvent*& event) {
  if (start_ == 0) return kIllegalCall;
  return At(--index_, event);
}

// Only the collected events go; the start is kept, so the next Poll continues behind those already
// seen.
void ZrDatabaseEventIterator::Clear() { events_.Clear(); }

// ---- ZrDBIndexInfo

ZrDBIndexInfo::ZrDBIndexInfo(ZrClassDict* dictionary, ZrDBIdxDescEntry& entry)
    : indexName(entry.GetIndexName()),
      classNumber(static_cast<uint16_t>(entry.GetClassNumber())),
      flags(entry.GetUnique()),
      state(entry.GetState()) {
  setName = entry.GetIndexName().IsEmpty() ? ZrString(kAllSet) : entry.GetIndexName();
  for (int i = 0; i < 4; ++i) ranges[i] = entry.GetRange(i);
  // This text remains when there is no dictionary, the class is not found in it, or its
  // description cannot be obtained.
  className = "???";
  ZrMetaTypeHandle* handle = nullptr;
  if (dictionary != nullptr && dictionary->GetClassDesc(handle, static_cast<unsigned long>(classNumber)) >= 0 &&
      handle != nullptr) {
    int error = 0;
    if (ZrMetaType* type = handle->GetClassPtr(error, 1)) className = type->GetName();
  }
  // The parameters are copied because the description outlives the entry, which belongs to a list
  // local to InitDBIndexInfoIterator.
  if (ZrParameterSet* stored = entry.GetParameters(false)) parameters = new (std::nothrow) ZrParameterSet(*stored);
}

ZrDBIndexInfo::~ZrDBIndexInfo() { delete parameters; }

ZrString ZrDBIndexInfo::GetKind() const {
  std::string kind;
  const struct {
    uint32_t bit;
    const char* word;
  } words[] = {{kUnique, "unique"}, {kOptional, "optional"}, {kDisabled, "disabled"}};
  // Words appear in table order, separated by semicolons: the unique and disabled bits together
  // give "unique;disabled", and none of the three gives an empty text.
  for (const auto& word : words) {
    if ((flags & word.bit) == 0) continue;
    if (!kind.empty()) kind += ";";
    kind += word.word;
  }
  return ZrString(kind.c_str());
}

ZrString ZrDBIndexInfo::GetState() const {
  ZrString text;
  ZrDBIdxDescEntry::GetStateString(state, text);
  return text;
}

// A refused transition leaves state and flags alone. An accepted one changes only this description
// and marks it; the database sees it when UpdateDBIndexInfo is called.
int ZrDBIndexInfo::ChangeState(unsigned long target) {
  const int result = ZrDBIdxDescEntry::CheckState(state, static_cast<uint32_t>(target));
  if (result >= 0) {
    state = static_cast<uint32_t>(target);
    flags |= kModified;
  }
  return result;
}

int ZrDBIndexInfo::ChangeState(const ZrString& stateText) {
  unsigned long target = 0;
  GetStateVal(stateText, target);
  return ChangeState(target);
}

int ZrDBIndexInfo::GetStateString(unsigned long state, ZrString& text) {
  return ZrDBIdxDescEntry::GetStateString(static_cast<uint32_t>(state), text);
}
int ZrDBIndexInfo::GetStateVal(const ZrString& text, unsigned long& state) {
  // A uint32_t reference cannot bind to the caller's unsigned long, hence the local. The caller's
  // variable is written on failure too.
  uint32_t value = 0;
  const int result = ZrDBIdxDescEntry::GetStateVal(text, value);
  state = value;
  return result;
}
int ZrDBIndexInfo::GetStatesSet(ZrString& texts, unsigned short all) {
  return ZrDBIdxDescEntry::GetStatesSet(texts, all);
}
int ZrDBIndexInfo::GetStateSuccessor(const ZrString& text, ZrString& texts) {
  return ZrDBIdxDescEntry::GetStateSuccessor(text, texts);
}
int ZrDBIndexInfo::CheckState(unsigned long from, unsigned long to) {
  return ZrDBIdxDescEntry::CheckState(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
}
