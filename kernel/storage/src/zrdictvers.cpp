// The dictionary version information as a value; the revision-log and
// update-log lists with duplicate removal, trimming and merging.
#include "zrdictvers.h"

#include <algorithm>

#include "zrerrcodes.h"

ZrDictVersInfo::ZrDictVersInfo() : time1(ZrDateTime::Null()), time2(ZrDateTime::Null()) {}

// The times are compared through Compare, whose 0 means equal. The result is 1 when both times and
// the three versions agree, else 0.
int ZrDictVersInfo::operator==(const ZrDictVersInfo& other) const {
  return time1.Compare(other.time1) == 0 && time2.Compare(other.time2) == 0 &&
         version1 == other.version1 && version2 == other.version2 && version3 == other.version3;
}

// ---- The revision-log and update-log lists

namespace {

// An index equal to the size is allowed and appends; one beyond it is refused and the list stays
// as it was.
template <typename List, typename Record>
int InsertAt(List& list, unsigned long index, const Record& record) {
  if (index > list.size()) return ERR_ZR_NOT_FOUND;
  list.insert(list.begin() + static_cast<long>(index), record);
  return 0;
}

// `out` is null after a failure. After success it points into the list's own storage, so a later
// insert or delete can leave it dangling.
template <typename List, typename Record>
int GetAt(List& list, unsigned long index, Record*& out) {
  out = nullptr;
  if (index >= list.size()) return ERR_ZR_NOT_FOUND;
  out = &list[index];
  return 0;
}

template <typename List>
int DeleteAt(List& list, unsigned long index) {
  if (index >= list.size()) return ERR_ZR_NOT_FOUND;
  list.erase(list.begin() + static_cast<long>(index));
  return 0;
}

// Appends copies of both ordered lists to out: the lower revision first
// (compared unsigned), of equal revisions the second list's record.
template <typename Record>
void MergeOrdered(const std::vector<Record>& first, const std::vector<Record>* second, std::vector<Record>& out) {
  // Stands in for a missing second list, so the loops below need no null test. `out` must not be
  // one of the inputs: the closing loops would then read what they append and not end.
  static const std::vector<Record> none;
  const std::vector<Record>& other = second != nullptr ? *second : none;
  size_t i = 0, j = 0;
  while (i < first.size() && j < other.size()) {
    const uint16_t a = static_cast<uint16_t>(first[i].revision);
    const uint16_t b = static_cast<uint16_t>(other[j].revision);
    // Equal revisions are paired one for one. From 3, 5, 7 and 5, 6 come 3, 5, 6, 7, with the 5
    // taken from the second list.
    if (a == b) {
      out.push_back(other[j]);
      ++i;
      ++j;
    } else if (a < b) {
      out.push_back(first[i++]);
    } else {
      out.push_back(other[j++]);
    }
  }
  for (; i < first.size(); ++i) out.push_back(first[i]);
  for (; j < other.size(); ++j) out.push_back(other[j]);
}

// The work of an update-log code: new, rebuild or remove.
uint16_t Work(uint16_t code) { return static_cast<uint16_t>(code & 0x0007); }

// Two entries concern the same index if class, index name and service name agree. Unless
// `ignoreRevision` is set, both revisions must agree as well.
bool Matches(const ZrUpdateLogEntry& p, const ZrUpdateLogEntry& q, unsigned short ignoreRevision) {
  if (p.classNumber != q.classNumber) return false;
  if (!(p.indexName == q.indexName) || !(p.serviceName == q.serviceName)) return false;
  return ignoreRevision != 0 || (p.revision == q.revision && p.previousRevision == q.previousRevision);
}

}  // namespace

// `growth` just reserves room; the list starts empty and can grow past it.
ZrRevisionLogs::ZrRevisionLogs(unsigned long growth) { entries.reserve(growth); }
ZrRevisionLogs::~ZrRevisionLogs() {
  // The records go from the last to the first.
  while (!entries.empty()) entries.pop_back();
}
int ZrRevisionLogs::Append(const ZrRevisionLog& record) {
  entries.push_back(record);
  return 0;
}
int ZrRevisionLogs::Insert(unsigned long index, const ZrRevisionLog& record) {
  return InsertAt(entries, index, record);
}
int ZrRevisionLogs::Get(unsigned long index, ZrRevisionLog*& out) { return GetAt(entries, index, out); }
ZrRevisionLog* ZrRevisionLogs::Element(unsigned long index) {
  return index < entries.size() ? &entries[index] : nullptr;
}
const ZrRevisionLog* ZrRevisionLogs::Element(unsigned long index) const {
  return index < entries.size() ? &entries[index] : nullptr;
}
int ZrRevisionLogs::Delete(unsigned long index, int) { return DeleteAt(entries, index); }

ZrUpdateLogs::ZrUpdateLogs(unsigned long growth) { entries.reserve(growth); }
ZrUpdateLogs::~ZrUpdateLogs() {
  while (!entries.empty()) entries.pop_back();
}
int ZrUpdateLogs::Append(const ZrUpdateLogEntry& entry) {
  entries.push_back(entry);
  return 0;
}
int ZrUpdateLogs::Insert(unsigned long index, const ZrUpdateLogEntry& entry) {
  return InsertAt(entries, index, entry);
}
int ZrUpdateLogs::Get(unsigned long index, ZrUpdateLogEntry*& out) { return GetAt(entries, index, out); }
ZrUpdateLogEntry* ZrUpdateLogs::Element(unsigned long index) {
  return index < entries.size() ? &entries[index] : nullptr;
}
const ZrUpdateLogEntry* ZrUpdateLogs::Element(unsigned long index) const {
  return index < entries.size() ? &entries[index] : nullptr;
}
int ZrUpdateLogs::Delete(unsigned long index, int) { return DeleteAt(entries, index); }

// Folds several entries for one index into what they amount to together. p runs from the end and q
// looks back from it for the nearest earlier match that can be combined. The signed counter makes
// an empty list start at -1, so the loop is not entered.
int ZrUpdateLogs::DeleteDulicate(unsigned short ignoreRevision) {
  long p = static_cast<long>(entries.size()) - 1;
  while (p > 0) {
    bool deleted = false;
    for (long q = p - 1; q >= 0 && !deleted; --q) {
      // Both references die with the first erase below; setting `deleted` ends the inner loop
      // before they could be used again.
      ZrUpdateLogEntry& later = entries[static_cast<size_t>(p)];
      const ZrUpdateLogEntry& earlier = entries[static_cast<size_t>(q)];
      if (!Matches(later, earlier, ignoreRevision)) continue;
      const uint16_t pw = Work(later.code);
      const uint16_t qw = Work(earlier.code);
      bool dropLater = false, dropEarlier = false;
      // A rebuild after a new entry adds nothing and is dropped. After other work the rebuild
      // stays and the earlier entry goes.
      if (pw == 0x2) {
        (qw == 0x1 ? dropLater : dropEarlier) = true;
      } else if (pw == 0x4) {
        if (qw == 0x2) dropEarlier = true;
        // A new index that is later removed leaves nothing to do, so both entries go. Two removals
        // in a row are left as they are.
        if (qw == 0x1) dropLater = dropEarlier = true;
      } else if (pw == 0x1) {
        if (qw == 0x4) {
          // Removed and then new becomes one rebuild, unless the later code has the bit 0x8000;
          // then both entries are dropped.
          if ((later.code & 0x8000) == 0) {
            later.code = ZR_UPD_REBUILD_INDEX;
            dropEarlier = true;
          } else {
            dropLater = dropEarlier = true;
          }
        } else if (qw == 0x1) {
          dropEarlier = true;
        }
      }
      if (!dropLater && !dropEarlier) continue;
      // The later entry first, so the earlier one keeps its position.
      if (dropLater) entries.erase(entries.begin() + p);
      if (dropEarlier) entries.erase(entries.begin() + q);
      deleted = true;
    }
    // With five entries, p = 4 and the entry at 1 dropped, four remain and p becomes 3: the same
    // later entry in its new place, to be compared with those still before it. The size limit
    // matters when both were dropped and p would point past the end.
    if (deleted)
      p = std::min<long>(p, static_cast<long>(entries.size())) - 1;
    else
      --p;
  }
  return 0;
}

// Follows the revision log from `start` and deletes update entries that do not belong to the steps
// taken. Both lists must be ordered by rising revision. A list with format 0 is left untouched.
int ZrUpdateLogs::TrimToRevisionPath(unsigned short start, const ZrRevisionLogs& revisions) {
  if (format == 0) return 0;
  uint16_t base = start;
  uint16_t collected = 0;
  size_t kept = 0;  // entries in front that were kept and passed
  const std::vector<ZrRevisionLog>& logs = revisions.entries;
  for (size_t i = 0; i < logs.size(); ++i) {
    if (logs[i].previous != base || (logs[i].second & ZR_REV_IMPORTED) != 0) {
      collected |= logs[i].second;
      continue;
    }
    // If several records start from the same base, the last one counts. With start 3 and the steps
    // 3 to 4, 3 to 5 and 5 to 6, the path is 3, 5, 6.
    size_t last = i;
    for (size_t j = i; j < logs.size(); ++j)
      if (logs[j].previous == base) last = j;
    collected |= logs[last].second;
    const uint16_t revision = logs[last].revision;
    if ((collected & ZR_REV_INDEX_CHANGED) != 0) {
      // In that example the entry for 3 to 4 is deleted at the step to 5, while those for 3 to 5
      // and 5 to 6 are kept. `kept` does not move after a deletion, because the next entry slides
      // into that place. Entries above the last revision reached are not touched.
      while (kept < entries.size() && static_cast<uint16_t>(entries[kept].revision) <= revision) {
        const ZrUpdateLogEntry& entry = entries[kept];
        if (static_cast<uint16_t>(entry.revision) == revision &&
            static_cast<uint16_t>(entry.previousRevision) == base) {
          ++kept;
          continue;
        }
        int result = Delete(static_cast<unsigned long>(kept), 0);
        if (result < 0) return result;
      }
    }
    // The flags are gathered per step, including those of records passed over on the way to it.
    collected = 0;
    base = revision;
  }
  return 0;
}

// Appends to `out` without clearing it; a null `second` gives a plain copy of the first list. Both
// inputs must be ordered by revision, or the result is not.
int MergeRevisionLogs(const ZrRevisionLogs& first, const ZrRevisionLogs* second, ZrRevisionLogs& out) {
  MergeOrdered(first.entries, second != nullptr ? &second->entries : nullptr, out.entries);
  return 0;
}

int MergeUpdateLogs(const ZrUpdateLogs& first, const ZrUpdateLogs* second, ZrUpdateLogs& out) {
  MergeOrdered(first.entries, second != nullptr ? &second->entries : nullptr, out.entries);
  return 0;
}
