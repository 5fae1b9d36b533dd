// The branches of a schema modification in the class list: each branch is
// one revision the modification builds on, with its revision record and the
// update-log entries the comparisons wrote for it. The branches come from
// the dictionary's stored revision logs (an imported revision opens a branch
// of its own), every added description is compared with the version of its
// class each branch sees, and before the revisions are written the joined
// branches are checked for classes that were not brought together.
#include <new>
#include <string>

#include "zradmin.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrsamedesc.h"

namespace {

// Marks a record without a revision number. CheckConsolidation lets such a branch build on the
// newest stored revision.
const uint16_t kNone = 0xFFFF;
// Attribute bit of a description changed in this modification.
const uint16_t kChanged = 0x4000;

bool IsNull(const ZrDateTime& time) { return time.Compare(ZrDateTime::Null()) == 0; }

// The time moved by whole seconds.
ZrDateTime Shifted(const ZrDateTime& time, long seconds) {
  ZrDateTime moved(time);
  moved.AddSeconds(seconds);
  return moved;
}

}  // namespace

// An empty record: no revision, no predecessor, no flag bits in second, and null for both times.
ZrRevisionLogHolder::ZrRevisionLogHolder() : time1(ZrDateTime::Null()), time2(ZrDateTime::Null()) {
  record.revision = kNone;
  record.previous = kNone;
  record.second = 0;
}

ZrRevisionLogHolder::ZrRevisionLogHolder(const ZrRevisionLog& record)
    : record(record), time1(ZrDateTime::Null()), time2(ZrDateTime::Null()) {}

// The entry owns its update log, which stays null until GetBranchUpdateLogs creates it.
ZrDictBranchEntry::~ZrDictBranchEntry() { delete updates; }

// The list owns its branch entries, so record pointers handed out by GetBranchRevisionLog end with
// it.
ZrDictBranches::~ZrDictBranches() {
  while (!list.empty()) {
    delete list.back();
    list.pop_back();
  }
}

// Index -2 stands for the branch being compared. Outside a comparison currentBranch_ is -1, so -2
// then gives nullptr, as does an index past the end.
ZrDictBranchEntry* ZrMetaClasses::GetBranch(int32_t index) {
  if (index == -2) index = currentBranch_;
  if (branches_ == nullptr || index < 0 || static_cast<size_t>(index) >= branches_->list.size()) return nullptr;
  return branches_->list[static_cast<size_t>(index)];
}

// With create set, -1 or the current number of branches appends an empty branch, while an index in
// range returns the existing record. Since -2 is resolved first, creating with -2 outside a
// comparison becomes -1 and also appends a branch.
ZrRevisionLog* ZrMetaClasses::GetBranchRevisionLog(int32_t index, short create) {
  if (index == -2) index = currentBranch_;
  if (create != 0 && (index == -1 || static_cast<uint32_t>(index) == GetNumBranches())) {
    if (branches_ == nullptr) branches_ = new (std::nothrow) ZrDictBranches;
    auto* branch = branches_ != nullptr ? new (std::nothrow) ZrDictBranchEntry : nullptr;
    if (branch == nullptr) return nullptr;
    branches_->list.push_back(branch);
    index = static_cast<int32_t>(branches_->list.size() - 1);
  }
  ZrDictBranchEntry* branch = GetBranch(index);
  return branch != nullptr ? &branch->holder.record : nullptr;
}

// Creates up to two things on demand: the branch, by way of GetBranchRevisionLog, and then its
// log. Without create, a branch that has no log yet gives nullptr.
ZrUpdateLogs* ZrMetaClasses::GetBranchUpdateLogs(int32_t index, short create) {
  if (index == -2) index = currentBranch_;
  if (create != 0 && (index == -1 || static_cast<uint32_t>(index) == GetNumBranches())) {
    if (GetBranchRevisionLog(index, 1) == nullptr) return nullptr;
    // The new branch was appended, so it is the last one whatever index was asked for.
    index = static_cast<int32_t>(GetNumBranches() - 1);
  }
  ZrDictBranchEntry* branch = GetBranch(index);
  if (branch == nullptr) return nullptr;
  if (branch->updates == nullptr && create != 0) branch->updates = new (std::nothrow) ZrUpdateLogs(10);
  return branch->updates;
}

// An index that names no branch and a failed allocation both end in ERR_ZR_NOT_ALLOWED, because
// both come back as a null log.
int ZrMetaClasses::AppendUpdateLog(int32_t index, const ZrUpdateLogEntry& entry) {
  ZrUpdateLogs* updates = GetBranchUpdateLogs(index, 1);
  if (updates == nullptr) return ERR_ZR_NOT_ALLOWED;
  return updates->Append(entry);
}

// Turns the stored logs, ordered oldest to newest, into branches. If the newest log is no import
// there is one branch. Otherwise there is one for the revision of the last change and one for each
// later import still unjoined. New branches are appended to those already in the list, and they
// stay there if a later step fails.
int ZrMetaClasses::LoadBranches(const ZrRevisionLogs& stored) {
  // Step 1.
  if (branches_ == nullptr) branches_ = new (std::nothrow) ZrDictBranches;
  if (branches_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  const std::vector<ZrRevisionLog>& logs = stored.entries;
  if (logs.empty()) return 0;
  // Each branch keeps the revision numbers of the log it builds on but starts with only the joined
  // flag and a null time. While the time is null, CompareWithBranches picks the newest version of
  // a class.
  auto append = [this](const ZrRevisionLog& from, const ZrDateTime& time1, const ZrDateTime& time2) {
    ZrRevisionLogHolder holder(from);
    holder.record.second = ZR_REV_JOINED;
    holder.record.time = ZrDateTime::Null();
    holder.time1 = time1;
    holder.time2 = time2;
    auto* branch = new (std::nothrow) ZrDictBranchEntry(holder);
    if (branch == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    branches_->list.push_back(branch);
    return 0;
  };
  // Step 2.
  const ZrRevisionLog& newest = logs.back();
  if ((newest.second & ZR_REV_IMPORTED) == 0) {
    int error = append(newest, ZrDateTime::Null(), ZrDateTime::Null());
    // A single branch has nothing to consolidate. Clearing the joined flag lets CheckConsolidation
    // return at once, unless DeleteMarked sets the flag again.
    if (error == 0) branches_->list.back()->holder.record.second = 0;
    return error;
  }
  // Step 3: the revision the dictionary was last changed at.
  ZrAdmin* admin = dict_ != nullptr ? dict_->GetAdmin() : nullptr;
  ZrDateTime modified = ZrDateTime::Null();
  if (admin != nullptr) {
    int error = admin->GetModifyTime(modified);
    if (error < 0) return error;
  }
  long found = -1;
  ZrDateTime searchEnd = ZrDateTime::Null();
  if (!IsNull(modified)) {
    // The search starts before the newest log, which is known to be an import. The nearest log at
    // or before the modify time must match it exactly: with times 10, 20 and an import at 30, a
    // modify time of 20 finds the second log, while 15 stops at the first and is refused.
    for (long i = static_cast<long>(logs.size()) - 2; i >= 0 && found < 0; --i)
      if (logs[static_cast<size_t>(i)].time.Compare(modified) <= 0) found = i;
    if (found < 0 || logs[static_cast<size_t>(found)].time.Compare(modified) != 0) return ERR_ZR_NOT_ALLOWED;
    searchEnd = Shifted(modified, -3);
  } else {
    // Without a modify time the oldest log serves as the base.
    found = 0;
    searchEnd = Shifted(logs.front().time, -1);
  }
  int error = append(logs[static_cast<size_t>(found)], ZrDateTime::Null(), searchEnd);
  if (error < 0) return error;
  // Step 4: each later import not joined by a following revision.
  for (size_t i = static_cast<size_t>(found) + 1; i < logs.size(); ++i) {
    const ZrRevisionLog& imported = logs[i];
    if ((imported.second & ZR_REV_IMPORTED) == 0) continue;
    bool joined = false;
    // An import counts as joined when a later log carries the joined flag and has the same
    // predecessor.
    for (size_t k = i + 1; k < logs.size() && !joined; ++k)
      joined = (logs[k].second & ZR_REV_JOINED) != 0 && logs[k].previous == imported.previous;
    if (joined) continue;
    long base = -1;
    // The base is the newest log, no later than the one found in step 3, whose revision does not
    // exceed the import's predecessor. With revisions 0, 1, 2 up to found and a predecessor of 1,
    // log 2 is passed over and log 1 is taken.
    for (long k = found; k >= 0 && base < 0; --k)
      if (logs[static_cast<size_t>(k)].revision <= imported.previous) base = k;
    if (base < 0) return ERR_ZR_NOT_ALLOWED;
    const ZrRevisionLog& from = logs[static_cast<size_t>(base)];
    error = append(from, from.time, from.time);
    if (error < 0) return error;
  }
  return 0;
}

// Compares the candidate with the version each branch sees and ORs the differences into that
// branch's record. The caller gets the outcome through the result, id and flags. flags is only
// added to, so it must be initialised before the call.
int ZrMetaClasses::CompareWithBranches(ZrMetaType* candidate, ZrClassId& id, unsigned short& flags) {
  if (candidate == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Step 1.
  ZrMetaClEntry* entry = nullptr;
  ZrMetaTypeHandle* named = nullptr;
  if (FindByName(candidate->GetName(), named) == 0 && named != nullptr)
    entry = FindEntry(named->GetOwnClassId().number);
  int result = entry != nullptr ? 0 : ZR_DIFFERENT_DESC;
  // Step 2.
  if (GetNumBranches() == 0 && GetBranchRevisionLog(0, 1) == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  for (uint32_t b = 0; b < GetNumBranches(); ++b) {
    // Makes index -2 mean this branch for the duration of the comparison. Every exit from the loop
    // body and the end of the method set it back to -1.
    currentBranch_ = static_cast<int32_t>(b);
    ZrRevisionLog& record = branches_->list[b]->holder.record;
    unsigned short changes = 0;
    if (entry != nullptr) {
      ZrMetaTypeHandle* version = entry->newest;
      ZrMetaType* desc = nullptr;
      int error = 0;
      // The chain runs from newest to oldest and stops at the first version that existed at the
      // branch's time. Versions created at 30, 20 and 10 with a branch time of 25 give the one
      // from 20. If none is old enough, the branch records no change.
      for (; version != nullptr; version = version->GetNext()) {
        desc = version->GetClassPtr(error, 1);
        if (desc == nullptr) {
          currentBranch_ = -1;
          return error < 0 ? error : ERR_ZR_NO_CLASS;
        }
        if (IsNull(record.time) || desc->GetCreationTime().Compare(record.time) <= 0) break;
      }
      if (version != nullptr) {
        int same = desc->SameDescription(candidate, changes);
        if (same < 0) {
          currentBranch_ = -1;
          return same;
        }
        // Only a comparison with the newest version sets the result, id and flags. An older
        // version affects just the branch record, so the result stays 0 if no branch sees the
        // newest one.
        if (version == entry->newest) {
          if (same == ZR_DIFFERENT_DESC) {
            result = ERR_ZR_WRONG_DESC_KIND;
            changes |= ZR_REV_CLASS_CHANGED;
          } else if (same == ZR_CHANGED_DESC) {
            result = ZR_CHANGED_DESC;
            // Differences in indexes alone do not need a new version: the stored id is kept and
            // the description counts as the same, while the index bit still reaches flags.
            if ((changes & ~ZR_REV_INDEX_CHANGED) == 0) {
              id = version->GetOwnClassId();
              result = ZR_SAME_DESC;
            } else if (version->GetOwnClassId().version >= id.version) {
              id = version->GetOwnClassId();
            }
          } else if (same == ZR_SAME_DESC) {
            id = version->GetOwnClassId();
            result = ZR_SAME_DESC;
          }
          flags |= changes;
        }
      }
    } else {
      // A name the class list does not know is a change for every branch.
      changes = ZR_REV_CLASS_CHANGED;
    }
    record.second |= changes;
  }
  // Step 3.
  currentBranch_ = -1;
  return result;
}

// Returns 0 if the joined branches were brought together, ERR_ZR_UNCONSOLIDATED after reporting
// each class that was not, or another error if the check could not be made.
int ZrMetaClasses::CheckConsolidation() {
  // Step 1.
  ZrDictBranchEntry* first = GetBranch(0);
  if (first == nullptr || (first->holder.record.second & ZR_REV_JOINED) == 0) return 0;
  // Step 2.
  ZrAdmin* admin = dict_ != nullptr ? dict_->GetAdmin() : nullptr;
  if (admin == nullptr) return ERR_ZR_NOT_OPEN;
  ZrRevisionLogs stored;
  ZrUpdateLogs updates;
  int error = admin->GetRevision(0, stored, updates);
  if (error < 0) return error;
  const uint16_t next =
      stored.entries.empty() ? 0 : static_cast<uint16_t>(stored.entries.back().revision + 1);
  // Step 3: the branch records as revisions after the stored ones.
  std::vector<ZrRevisionLog> open;
  // All branches get the same new number and differ only in their predecessor. If the last stored
  // revision is 7, each becomes 8, and one without a revision gets 7 as predecessor.
  for (uint32_t b = GetNumBranches(); b-- > 0;) {
    ZrRevisionLog record = branches_->list[b]->holder.record;
    record.previous = record.revision != kNone ? record.revision : static_cast<uint16_t>(next - 1);
    record.revision = next;
    stored.entries.push_back(record);
    open.push_back(record);
  }
  // Branch 0 exists, so open is not empty. The loop above counted down, which makes its first
  // record that of the last branch.
  const ZrDateTime branchTime = open.front().time;
  // Step 4: back to the revision where the branches meet.
  ZrDateTime meetingTime = ZrDateTime::Null();
  // Walks back from the newest stored log, leaving out the records just added. Each log that open
  // records build on replaces them, until one is left. With predecessors 5 and 3 and logs 5, 4, 3
  // in a row, log 5 and then log 4 stand in for the first branch, and at log 3 both meet.
  for (size_t i = stored.entries.size() - open.size(); i-- > 0 && open.size() > 1;) {
    const ZrRevisionLog& log = stored.entries[i];
    size_t meets = 0;
    for (ZrRevisionLog& remembered : open)
      if (remembered.previous == log.revision) ++meets;
    if (meets == 0) continue;
    std::vector<ZrRevisionLog> rest;
    for (ZrRevisionLog& remembered : open)
      if (remembered.previous != log.revision) rest.push_back(remembered);
    rest.push_back(log);
    open.swap(rest);
    meetingTime = log.time;
  }
  // Step 5.
  int result = 0;
  for (EntryList* list : {&entries_, &high_}) {
    for (ZrMetaClEntry* entry : *list) {
      if (entry->number < 100 || entry->newest == nullptr) continue;
      ZrMetaType* desc = entry->newest->GetClassPtr(error, 1);
      if (desc == nullptr) return error < 0 ? error : ERR_ZR_NO_CLASS;
      // A class older than the meeting point was already there before the branches parted.
      if (!IsNull(meetingTime) && desc->GetCreationTime().Compare(meetingTime) < 0) continue;
      // Written at or after the branch time, or changed in this modification, the class counts as
      // brought together.
      if (desc->GetCreationTime().Compare(branchTime) >= 0 || (desc->GetAttributes() & kChanged) != 0) continue;
      std::string text = "unconsolidated class: `";
      text += desc->GetName().StrGet() != nullptr ? desc->GetName().StrGet() : "";
      text += "'";
      dict_->GetLinkErrorMgr()->AddGeneralError(ERR_ZR_UNCONSOLIDATED, ZrString(text.c_str()));
      // The loop goes on, so one call reports all such classes.
      result = ERR_ZR_UNCONSOLIDATED;
    }
  }
  return result;
}
