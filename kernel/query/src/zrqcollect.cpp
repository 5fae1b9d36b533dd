// Collecting a task's results after its nodes ran: the node results are
// combined along the condition tree, then at most one loop checks objects
// (sequential over the extent, completion of an uncertain index result, or
// the final match), and the final task's results are sorted and delivered.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "zrqbucket.h"
#include "zrqbucketops.h"
#include "zrqexec.h"
#include "zrqtree.h"
#include "zrstring.h"
#include "zrthrmgr.h"

namespace {

const int kStopped = -2000;
const int kNoEntry = -2005;
const int kEndOfList = -502;
// The three results of ZrQMapAccessError that cost only the object concerned: the loop drops it,
// keeps the first such value as a warning and goes on.
const int kGone = 2017;
const int kLocked = 2041;
const int kInaccessible = 2310;
// Set on an entry once its object has passed the full check. The insertion path of SortResult
// copies only entries that carry it.
const uint16_t kExact = 0x1;
const uint16_t kSorted = 0x2;

}  // namespace

// Returns the error if there is one, otherwise the first warning met, otherwise 0. The task gets a
// result list even after an error, unless allocating a list fails. Only the low 16 bits of
// workFlag count.
int ZrQExecution::CollectResults(ZrQPTask* task, ZrQProgress* progress, uint32_t workFlag, ZrDerivedList* derived,
                                 unsigned short, uint32_t) {
  const bool working = (workFlag & 0xFFFF) != 0;
  ZrQTElem* condition = task->condition;
  const unsigned long hint = working && condition != nullptr ? static_cast<unsigned long>(condition->estimate) : 0;
  bool locking = task->lock != nullptr || task->watch != nullptr;
  const bool final = (task->flags & kZrPlanFinal) != 0;
  // Without a real condition every object qualifies, so the tree is not asked and the loop runs
  // over the extent without comparing.
  const bool always = condition == nullptr || condition->cast2ZrTrueElem() != nullptr;
  const std::string name = "QPTask-" + std::to_string(task->number);

  bool sequential = always;
  bool needLoop = always;
  bool nothing = false;
  ZrQPlanElem* late = nullptr;
  ZrQList* source = nullptr;
  ZrQTree* covered = nullptr;
  int error = 0;
  if (!sequential) {
    ZrQPlanElem* element = nullptr;
    // The tree is asked in two rounds. Only when round 0 answers MORE does round 1 follow, and its
    // answer replaces the first, so the checks for NOTHING and for errors below serve both rounds.
    int answer = GetResult(condition, 0, element);
    if (answer == ZR_QRESULT_MORE) {
      answer = GetResult(condition, 1, element);
      if (answer == ZR_QRESULT_MORE) {
        needLoop = true;
        sequential = element == nullptr;
      } else if (answer == ZR_QRESULT_SEQUENTIAL) {
        needLoop = sequential = true;
        // This element gets its result only from the loop. It is kept aside and element is
        // cleared, so that no source is taken from it and the loop runs over the extent.
        late = element;
        element = nullptr;
      }
    }
    if (answer == ZR_QRESULT_NOTHING) {
      nothing = true;
      locking = false;
      element = nullptr;
      if (trace_ >= 2) Print("no more possible matches:\n" + Describe(task));
    } else if (answer < 0) {
      error = answer;
    }
    if (element != nullptr) {
      source = ResultOf(element);
      covered = element->condition;
    }
    // Without a list of candidates there is nothing to complete, so the whole extent has to be
    // read.
    if (!nothing && error == 0 && source == nullptr) needLoop = sequential = true;
  }

  // The list the loop fills.
  ZrQList* list = nullptr;
  const uint16_t sorts = plan_->GetNumSorts();
  // A new list is made only for a sequential loop or an empty result. Otherwise list stays null
  // and the source is filtered in place, which later steps detect by that null.
  if (error == 0 && (sequential || nothing)) {
    list = NewList(hint);
    if (list == nullptr) return -2030;
    // Intermediate and working lists are kept by reference. A final list that is not a working one
    // is ordered by sort values while it fills, which can spare SortResult the sort.
    if (working || !final) {
      list->SetCompareMode(ZR_QLIST_BY_REFERENCE);
      list->flags |= ZrQList::kByReference;
    } else {
      list->SetCompareMode(final && sorts > 0 ? ZR_QLIST_BY_SORT_VALUES : ZR_QLIST_INSERTION);
    }
    if (sequential && trace_ >= 2) Print(name + ": sequential loop on class " + host_->ClassName(task) + "\n");
  } else if (source != nullptr && source->count != 0) {
    needLoop = true;
  }

  int warning = 0;
  bool leftInPlace = false;
  unsigned long compares = 0, seen = 0, hits = 0, fails = 0;
  if (error == 0 && !nothing && (needLoop || (locking && source != nullptr))) {
    if (trace_ >= 4 && needLoop)
      Print(sequential ? "perform sequential loop ...\n"
                       : (final ? "perform final match loop ...\n" : "perform completion loop for task ...\n"));
    const uint64_t timer = Now();
    std::vector<ZrRef> objects;
    if (sequential) {
      error = host_->ListObjects(task, objects);
      if (progress != nullptr) progress->SetTotal(static_cast<unsigned long>(objects.size()));
    } else if (progress != nullptr) {
      progress->SetTotal(source->GetNum());
    }
    ZrQListIterator walk(source);
    bool started = false;
    for (size_t next = 0; error == 0;) {
      // Other threads may run between two objects.
      ZrQRunGuard guard(host_->ThreadManager(), "ZrLocalBucket::Query LOOP", "QueryLOOP");
      // The next candidate: a bucket object (not yet checked) or a source entry.
      std::unique_ptr<ZrQListEntry> own;
      ZrQListEntry* entry = nullptr;
      if (sequential) {
        if (next >= objects.size()) break;
        const ZrRef& ref = objects[next++];
        // Objects of another class are passed over unless derived accepts their class. This
        // happens before the object is counted as seen or the progress is stepped.
        if (derived != nullptr && ref.classId.number != task->classId.number && derived->IsDerivedFrom(ref.classId) == 0)
          continue;
        own.reset(new (std::nothrow) ZrQListEntry(nullptr, ref));
        if (own == nullptr) {
          error = -2030;
          break;
        }
        own->flags = 0;
        entry = own.get();
      } else {
        if ((started ? walk.Next() : walk.First()) != 0 || walk.Get(entry) != 0) break;
        started = true;
      }
      ++seen;
      if (progress != nullptr && progress->Step() != 0) {
        error = kStopped;
        break;
      }
      bool accepted = false, full = false;
      if (!sequential) {
        // The walk is only for locking here: the entry is taken as it is and goes straight to
        // ResolveObject.
        if (!needLoop) {
          accepted = true;
        } else if ((entry->flags & kExact) == 0) {
          if (covered != nullptr) covered->SetCovered(0);
          accepted = always;
          full = !always;
        } else {
          // The covered mark is set anew for each entry, because exact and uncertain entries can
          // be mixed in one source. If the covered part is the whole condition, no object has to
          // be loaded.
          if (covered != nullptr) covered->SetCovered(1);
          if (covered == condition) {
            accepted = true;
          } else {
            ZrQTXCmpArgs args(nullptr, 0, plan_->GetSortValueDescs(), entry->sortValues);
            int status = 0;
            // Tries to decide from the sort values alone. Only a positive match settles it;
            // anything else is no rejection but leads to the full check, with the covered mark
            // withdrawn first on status 2107.
            const int matched = condition->Match(&args, &status);
            if (status == 2107 && covered != nullptr) covered->SetCovered(0);
            accepted = matched > 0 || always;
            full = !accepted;
          }
        }
        if (accepted && locking) {
          const int resolved = host_->ResolveObject(task, entry->ref);
          if (resolved != 0) {
            accepted = false;
            error = resolved;
          }
        }
      } else {
        full = !always;
        accepted = always;
      }
      // The object itself is loaded and checked.
      std::unique_ptr<ZrQSortValue[]> values;
      if (full) {
        // An entry without kSorted in a list ordered by sort values may stand in the wrong place.
        // From the first one on, rejected entries stay in the list with kExact cleared, and
        // SortResult is told to rebuild it. For example, if the second of three entries is such a
        // one and fails, all three remain and SortResult skips the second.
        if (!sequential && !leftInPlace && (entry->flags & kSorted) == 0 &&
            source->GetCompareMode() == ZR_QLIST_BY_SORT_VALUES)
          leftInPlace = true;
        if (sorts > 0 && entry->sortValues == nullptr) {
          // An entry that stays in the source keeps its sort values there.
          if (!sequential && list == nullptr) {
            entry->sortValues = walk.OwnSortValues(sorts);
          } else {
            values.reset(new (std::nothrow) ZrQSortValue[sorts]);
            entry->sortValues = values.get();
          }
          if (entry->sortValues == nullptr) {
            error = -2030;
            break;
          }
        }
        int matched = 0;
        const int result = host_->CompareThroughReference(task, condition, *entry, sorts, matched);
        ++compares;
        // A match counts only if the call did not fail. A positive result is a warning and leaves
        // the match valid.
        if (result >= 0 && matched > 0) {
          ++hits;
          entry->flags |= kExact | kSorted;
          accepted = true;
        } else {
          ++fails;
        }
        if (result > 0) {
          if (warning == 0) warning = result;
        } else if (result < 0) {
          error = result;
        }
      }
      // Where the entry goes.
      const ZrRef ref = entry->ref;
      const bool rejected = !accepted || error != 0;
      if (!rejected && list != nullptr) {
        const int added = list->Add(*entry, sorts);
        if (added < 0 && error == 0) error = added;
      }
      // The temporary sort values are freed at the end of this pass, so the entry must not keep
      // pointing to them.
      if (values != nullptr) entry->sortValues = nullptr;
      if (rejected && !sequential) {
        if (leftInPlace) entry->flags &= static_cast<uint16_t>(~kExact);
        else walk.Delete();
      }
      // An error set in this pass has already rejected the entry. If it maps to one of the three
      // object-level results it becomes a warning and the loop continues; any other value ends it.
      if (error != 0) {
        const int mapped = ZrQMapAccessError(error, ref);
        if (mapped == kGone || mapped == kLocked || mapped == kInaccessible) {
          if (warning == 0) warning = mapped;
          error = 0;
        } else {
          error = mapped;
        }
      }
    }
    // These two codes count as a normal end of the loop, not as a failure.
    if (error == kEndOfList || error == kNoEntry) error = 0;
    if (!sequential && source != nullptr) source->count = 0;
    if (late != nullptr) {
      // The late element takes the loop's list as its result before the tree is combined once more
      // below.
      if (ZrQPNode* node = late->cast2ZrQPNode()) node->state = 3;
      SetResult(late, list);
    }
    if (trace_ >= 4)
      Print("Query statistic of " + name + ": err = " + std::to_string(error) + "\n    compares    : " +
            std::to_string(compares) + " of " + std::to_string(seen) + "\n    num of hits : " + std::to_string(hits) +
            "\n    num of fails: " + std::to_string(fails) + "\n    completed in: " + Seconds(timer) + "\n");
    if (late != nullptr && error == 0) {
      ZrQPlanElem* combined = nullptr;
      GetResult(condition, 0, combined);
      if (trace_ > 29) Print("2.combined results :\n" + Describe(task));
    }
  } else if (progress != nullptr && task->bucket != nullptr) {
    int counted = 0;
    const uint32_t objects = task->bucket->CountObjects(counted);
    if (counted == 0) progress->SetTotal(objects);
  }

  ZrQList* result = list != nullptr ? list : source;
  // An empty list stands in when neither loop nor tree gave one, so the task's result is not null.
  if (result == nullptr) result = list = NewList(0);
  if (result == nullptr) return -2030;
  SetResult(task, result);
  // Only the final task delivers. A warning does not prevent this, and SortResult may replace the
  // list that result points to.
  if (error == 0 && final) {
    error = SortResult(task, result, leftInPlace ? 1 : 0, workFlag);
    if (error == 0 && host_->HasStopped()) error = kStopped;
  }
  return error != 0 ? error : warning;
}

namespace {

// Sorting a private list needs no kernel section: a process with one
// kernel section leaves it for the sort and enters it again afterwards.
class OutsideSection {
 public:
  // manager_ stays null unless the process has exactly the one section, and the destructor then
  // does nothing.
  explicit OutsideSection(ZrThreadMgr* manager)
      : manager_(manager != nullptr && manager->HasOneCS() != 0 ? manager : nullptr) {
    if (manager_ != nullptr) manager_->EndCriticalSection(ZrThreadMgr::ZrCSZrMgr, kLabel);
  }
  // Entering again in the destructor covers every return of SortResult, including the early ones
  // on errors.
  ~OutsideSection() {
    if (manager_ != nullptr) manager_->BeginCriticalSection(ZrThreadMgr::ZrCSZrMgr, kLabel);
  }
  OutsideSection(const OutsideSection&) = delete;
  OutsideSection& operator=(const OutsideSection&) = delete;

 private:
  static constexpr const char* kLabel = "ZrQPTask::SortResult";
  ZrThreadMgr* manager_;
};

}  // namespace

std::string ZrQExecution::RefText(const ZrRef& ref) {
  ZrString text;
  ref.PrintToZrString(text, "(%D:%H-%L#%B, %C)");
  // StrGet() may give null, from which a std::string must not be built.
  return text.StrGet() != nullptr ? text.StrGet() : "";
}

// Sorts if needed, then delivers. The section stays left until the function returns, so the
// delivery calls to the host run outside it too. On the insertion path list is changed to point to
// the new list.
int ZrQExecution::SortResult(ZrQPTask* task, ZrQList*& list, unsigned short leftInPlace, uint32_t workFlag) {
  OutsideSection outside(host_->ThreadManager());
  // The number is taken before entries are dropped below, so fewer may be delivered: of 10 entries
  // with 2 rejected in place, 10 are announced.
  host_->ExpectResults(task, list->GetNum());
  const uint16_t sorts = plan_->GetNumSorts();
  auto entries = [&](const char* heading) {
    if (trace_ <= 89) return;
    std::string text = heading;
    for (unsigned long i = 0; i < list->GetNum(); ++i)
      text += "[" + std::to_string(i) + "] " + RefText(list->Get(i)->ref) + "\n";
    Print(text);
  };
  entries("");
  // A list already ordered by sort values is sorted again only if entries were left in place or it
  // is a working list.
  if (sorts > 0 && (list->GetCompareMode() != ZR_QLIST_BY_SORT_VALUES || leftInPlace != 0 || (workFlag & 0xFFFF) != 0)) {
    if (trace_ > 89) Print("sorting ...\n");
    // Sorting in place keeps every entry, so it is not used when rejected ones are still in the
    // list.
    if (ZrQueryExecSettings().sortByInsert == 0 && leftInPlace == 0) {
      list->SortInPlace();
    } else {
      std::unique_ptr<ZrQList> ordered(new (std::nothrow) ZrQList(*list));
      if (ordered == nullptr) return -2030;
      // The new list must order by sort values while it fills, so the by-reference flag taken over
      // from the old one is cleared.
      ordered->flags = static_cast<uint16_t>(ordered->flags & ~ZrQList::kByReference);
      ordered->count = 0;
      ordered->SetCompareMode(ZR_QLIST_BY_SORT_VALUES);
      for (unsigned long i = 0; i < list->GetNum(); ++i) {
        const ZrQListEntry* entry = list->Get(i);
        if ((entry->flags & kExact) == 0) continue;
        if (plan_->OrderByCompleteResultSet() != 0 && entry->ref.IsInvalid()) {
          if (trace_ > 89) {
            ZrString where;
            entry->ref.PrintToZrString(where, "%D#%L");
            Print("[" + std::to_string(i) + "] " + (where.StrGet() != nullptr ? where.StrGet() : "") +
                  " removed.\n");
          }
          continue;
        }
        const int added = ordered->Add(*entry, sorts);
        if (added < 0) return added;
      }
      list->Clear();
      // The pointer is taken before the move, after which ordered is null. lists_ then owns the
      // new list, so it outlives this function.
      list = ordered.get();
      lists_.push_back(std::move(ordered));
      SetResult(task, list);
    }
    if (trace_ > 19) Print("sorting done\n");
    if (list->GetNum() > 1) entries("--- sorted :\n");
  }
  // Every entry goes, untraced: a stretch at a time, their references
  // copied out of the list one behind the other.
  constexpr size_t kStretch = 256;
  // Stretches are used only without sort values and without delivery trace. If the allocation
  // fails, the loop at the end delivers one by one instead.
  std::unique_ptr<ZrRef[]> stretch(sorts == 0 && trace_ <= 89 ? new (std::nothrow) ZrRef[kStretch] : nullptr);
  if (stretch != nullptr) {
    const unsigned long count = list->GetNum();
    for (unsigned long i = 0; i < count;) {
      // With 600 entries the stretches are 256, 256 and 88.
      const size_t taken = list->CopyRefs(i, std::min<unsigned long>(kStretch, count - i), stretch.get());
      if (taken == 0) break;  // the list ended early
      i += taken;
      size_t delivered = 0;
      const int result = host_->DeliverRefs(task, stretch.get(), taken, delivered);
      if (result < 0) return result;
    }
    return 0;
  }
  for (unsigned long i = 0; i < list->GetNum(); ++i) {
    const ZrQListEntry* entry = list->Get(i);
    // In a sorted query an entry without sort values is not delivered.
    if (sorts > 0 && entry->sortValues == nullptr) continue;
    if (trace_ > 89) Print("delivered [" + std::to_string(i) + "] " + RefText(entry->ref) + "\n");
    const int result = host_->Deliver(task, entry->ref);
    if (result < 0) return result;
  }
  return 0;
}
