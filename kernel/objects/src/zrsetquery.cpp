// The query entries of object sets and on-demand sets, and what the set
// entries share with the class extent's: an object set hands the
// references of its loaded objects to the class's bucket, which checks
// them in memory, and then keeps (in place) or appends (to a result set)
// the objects that matched, in the order of the results; an on-demand set
// does the same with on-demand references. The set is changed only once
// the query has answered: a failed query leaves both sets as they were.
#include "zrsetquery.h"

#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "zrbase.h"
#include "zrbuckl.h"
#include "zrconsole.h"
#include "zrerrcodes.h"
#include "zrexcept.h"
#include "zrexcmgr.h"
#include "zrmetatype.h"
#include "zrobjcodes.h"
#include "zrobjreg.h"
#include "zrobjset.h"
#include "zrondset.h"
#include "zrqbucketops.h"
#include "zrqexec.h"
#include "zrquerycodes.h"
#include "zrqlocal.h"
#include "zrqoptim.h"
#include "zrqplan.h"
#include "zrqrecords.h"
#include "zrqtree.h"
#include "zrquery.h"
#include "zrsetaccess.h"
#include "zrsyslog.h"
#include "zrtrares.h"
#include "zrvarray.h"

using namespace zrsetaccess;

namespace {

// Filters the elements of a set by a query, either in place or into a second set. Both Query
// methods first bind the two sets to one transaction resource and announce the start to the
// application. For loaded objects a source set is filled or cleared by class, the query becomes an
// optimised tree, and _Query removes from the source what does not match and puts the rest in sort
// order. On-demand elements travel as a list of references through ZrSetSubQuery to the class's
// local bucket, and the references found are appended to the receiving set. Deletions shift
// positions, so the loops count with care.
const int kCancelled = -2000;
const int kNoResource = -2012;
const int kNoClass = -2003;

// Folds two conditions into one answer: a nonzero reply of the application and a stopped service
// both become -2000, so callers need only test against 0.
int Cancelled(int answer) { return answer != 0 || ZARN_Service_hasStopped() != 0 ? kCancelled : 0; }

void Print(const std::string& text) {
  smp_io* console = GetConsole();
  if (console != nullptr) *console << text.c_str();
}

// The lock and watch of a call: mode NONE and watch mode 0 ask for
// nothing; the receiving set is the watch's origin and, unless the
// request names a callback, its callback.
struct Request {
  // Null and the marker values are tested before GetMode or watchMode is read, so a marker is not
  // followed as a pointer. What remains is copied, because the watch has to be completed with the
  // receiving set's identity and the caller's object is const.
  Request(const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrObjectSet* receiving) {
    if (lock != nullptr && lock != NoLock() && lock->GetMode() != NONE) {
      lockCopy = *lock;
      this->lock = &lockCopy;
    }
    if (watch != nullptr && watch != NoWatch() && watch->watchMode != 0) {
      watchCopy = *watch;
      receiving->GetID(watchCopy.watched);
      // A callback the caller installed stays; only an empty one is pointed at the receiving set.
      if (!watchCopy.methodRef.IsInstalled()) watchCopy.methodRef.Set(receiving);
      this->watch = &watchCopy;
    }
  }
  ZrLockSpec lockCopy;
  ZrWatchSpec watchCopy;
  // Null means nothing was asked. Otherwise the pointer leads to the copy inside this same object,
  // so a Request must stay where it was built: a copied one would still point into its source.
  const ZrLockSpec* lock = nullptr;
  const ZrWatchSpec* watch = nullptr;
};

// The resource of the queried set; a result set without one is bound to
// it, one of another transaction refused.
int Bind(ZrObjectSet& set, ZrObjectSet* result, ZrTransactionResource*& resource) {
  resource = set.GetTransactionResourceHandle().GetTransactionResource();
  if (resource == nullptr) return kNoResource;
  if (result == nullptr) return 0;
  ZrTransactionResource* theirs = result->GetTransactionResourceHandle().GetTransactionResource();
  // A result set without a resource joins the queried set's. Otherwise both must belong to the
  // same transaction, and while TransactionsInUse() holds they must even share the same resource.
  if (theirs == nullptr) result->_Assign(resource);
  else if (theirs->GetTransaction() != resource->GetTransaction() || (theirs != resource && TransactionsInUse()))
    return ERR_ZR_OTHER_TRANSACTION;
  return 0;
}

// The query's class, or the result set's element class when it differs
// from the set's: the bucket narrows to it when it derives from the set's.
ZrClassId QueryClass(ZrBase* base, ZrQuery* query, const ZrClassId& setClass, ZrObjectSet* result) {
  // A class the query names itself wins over the result set's. With set class 7 and result class
  // 9, a query on 7 or on no class (0) gives 9, while a query on 8 stays at 8.
  ZrClassId chosen = query != nullptr ? query->GetClassId() : setClass;
  if (result != nullptr) {
    const ZrClassId resultClass = ZrDatabaseClassOf(base, result->GetDescIdentifier());
    if (resultClass.number != 0 && resultClass.number != setClass.number &&
        (chosen.number == 0 || chosen.number == setClass.number))
      chosen = resultClass;
  }
  return chosen;
}

// A loaded object's key among the matches of a sorted query: its
// database's number and its identifier. Objects of two databases can have
// the same identifier.
uint64_t Key(const ZrRef& ref) {
  return (static_cast<uint64_t>(ref.database) << 48) | (static_cast<uint64_t>(ref.id.high) << 32) | ref.id.low;
}

// Numbers the databases of a set's objects for the time of a query: 0 for
// the set's own (and for an object of none), the others from 1 in the
// order met.
class DatabaseNumbers {
 public:
  explicit DatabaseNumbers(ZrBase* own) : own_(own) {}
  uint16_t Of(const ZrObject* object) {
    ZrBase* base = object->GetBase();
    if (base == nullptr || base == own_) return 0;
    for (size_t i = 0; i < others_.size(); ++i)
      if (others_[i] == base) return static_cast<uint16_t>(i + 1);
    others_.push_back(base);
    return static_cast<uint16_t>(others_.size());
  }

 private:
  ZrBase* own_;
  std::vector<ZrBase*> others_;
};

uint16_t TraceLevel() { return ZrQueryExecSettings().traceLevel; }

}  // namespace

// ---- Shared

ZrSetQueryProgress::ZrSetQueryProgress(ZrBase* base)
    : except_(base != nullptr ? base->GetExcept() : nullptr), hub_(base != nullptr ? base->GetExcMgr(1) : nullptr) {}

// The exception object is asked first and the hub only when there is none. With neither, the
// application counts as agreeing, but a stopped service still cancels.
int ZrSetQueryProgress::Starting() {
  return Cancelled(except_ != nullptr ? except_->ActionStarting() : hub_ != nullptr ? hub_->ActionStarting() : 0);
}

int ZrSetQueryProgress::Pending(short percent) {
  return Cancelled(except_ != nullptr ? except_->ActionPending(percent)
                                      : hub_ != nullptr ? hub_->ActionPending(percent) : 0);
}

int ZrSetQueryProgress::Terminated() {
  return Cancelled(except_ != nullptr ? except_->ActionTerminated()
                                      : hub_ != nullptr ? hub_->ActionTerminated() : 0);
}

int ZrSetQuerySkipWarning(int error) {
  if (error == -2310) return 2310;
  // Two different errors share one warning, so the caller cannot tell them apart afterwards.
  if (error == -2041 || error == -2040) return 2041;
  if (error == -2017) return 2017;
  return 0;
}

int ZrSetSubQuery(ZrBase* base, ZrTransactionResource* resource, ZrLList& source, const ZrClassId& classId,
                  ZrQuery* query, const ZrClassId& queryClass, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                  ZrLList& found) {
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base);
  if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrBucket* bucket = nullptr;
  int result = registry->GetClassBucket(base, classId, bucket, 1);
  if (result < 0) return result;
  if (bucket == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  result = bucket->SubQuery(&source, classId, query, queryClass, lock, watch, &found, resource);
  return result == -2005 ? 0 : result;
}

// ---- Object sets

namespace {

// The class of a loaded object: its description's, else its identity's.
ZrClassId ClassOf(ZrObject* object) {
  ZrMetaType* type = object->GetMetaType();
  // A description whose class number is still 0 says nothing about the class, so the object's own
  // reference decides then.
  if (type != nullptr && type->GetDatabaseClassId().number != 0) return type->GetDatabaseClassId();
  ZrRef ref;
  object->GetRef(ref);
  return ref.classId;
}

// The class description of `classId`: the one its bucket holds, else the
// dictionary's.
ZrMetaClass* ClassDesc(ZrBase* base, const ZrClassId& classId) {
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base);
  ZrBucket* bucket = nullptr;
  if (registry != nullptr && registry->GetClassBucket(base, classId, bucket, 1) >= 0) {
    // The bucket's description counts only if its class number equals the one asked for; a bucket
    // that holds the description of another class is passed over and the cached dictionary lookup
    // answers.
    auto* local = dynamic_cast<ZrLocalBucket*>(bucket);
    if (local != nullptr && local->GetDesc() != nullptr &&
        local->GetDesc()->GetDatabaseClassId().number == classId.number)
      return local->GetDesc();
  }
  ZrMetaType* desc = nullptr;
  if (ZrGetClassDescCached(base, classId, desc, nullptr) != 0 || desc == nullptr) return nullptr;
  return desc->Cast2ZrMetaClass();
}

// The objects of `set` in order, each taken and released again.
std::vector<ZrObject*> Objects(ZrObjectSet& set) {
  // Collects the pointers first so that callers can append to another set without disturbing this
  // walk, which steps from the set's current position. The pointers carry no hold of their own, as
  // Unget has already run: they are good only while the set keeps its objects.
  std::vector<ZrObject*> out;
  ZrObject* object = nullptr;
  for (int r = set.baseGet(&object, 0, ZrSTART, NoLock(), NoWatch()); r == 0 && object != nullptr;
       r = set.baseGet(&object, 1, ZrCURRENT, NoLock(), NoWatch())) {
    out.push_back(object);
    set.Unget(object, NoLock(), NoWatch());
  }
  return out;
}

}  // namespace

int ZrObjectSet::Query(ZrBasicQuery* query, ZrObjectSet* result, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                       const ZrParameterSet*) {
  if (query == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const uint16_t level = TraceLevel();
  ZrTransactionResource* resource = nullptr;
  int answer = Bind(*this, result, resource);
  if (answer != 0) return answer;
  ZrObjectSet* receiving = result != nullptr ? result : this;
  Request request(lock, watch, receiving);
  ZrSetQueryProgress progress(base_);
  if (progress.Starting() != 0) return kCancelled;
  if (Seek(0, ZrSTART) != 0) return 0;
  const ZrClassId setClass = ZrDatabaseClassOf(base_, GetDescIdentifier());
  ZrQuery* kernelQuery = nullptr;
  answer = query->GetQuery(kernelQuery, base_, setClass);
  if (answer < 0) return answer;
  if (kernelQuery == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The classes: the query's, the set's and the result's.
  const ZrClassId queryClass = kernelQuery->GetClassId();
  ZrClassId resultClass = setClass;
  if (result != nullptr) {
    const ZrClassId theirs = ZrDatabaseClassOf(base_, result->GetDescIdentifier());
    if (theirs.number != 0) resultClass = theirs;
  }
  ZrMetaClass* setDesc = ClassDesc(base_, setClass);
  if (setDesc == nullptr) return kNoClass;
  if (dynamic_cast<ZrMetaPersClass*>(setDesc) == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // Narrowing: to the query's class, then to the result's, each when it
  // derives from the class chosen so far.
  ZrClassId effective = setClass;
  ZrMetaClass* effectiveDesc = setDesc;
  ZrDerivedList derived;
  bool narrowed = false;
  if (queryClass.number != setClass.number || resultClass.number != setClass.number) {
    answer = derived.BuildCompleteDerivedClassesFrom(setDesc);
    if (answer < 0) return answer;
    auto narrow = [&](const ZrClassId& to) -> int {
      if (to.number == 0 || to.number == effective.number) return 0;
      ZrMetaClass* desc = ClassDesc(base_, to);
      if (desc == nullptr) return 0;
      ZrClassId from = effective;
      if (desc->IsDerivedFrom(from, 0) <= 0) return 0;
      derived.Clear();
      const int built = derived.BuildCompleteDerivedClassesFrom(desc);
      if (built < 0) return built;
      effective = to;
      effectiveDesc = desc;
      narrowed = true;
      return 0;
    };
    answer = narrow(queryClass);
    if (answer == 0) answer = narrow(resultClass);
    if (answer < 0) return answer;
  }
  auto inScope = [&](ZrObject* object) {
    const ZrClassId cls = ClassOf(object);
    return !narrowed || cls.number == effective.number || derived.IsDerivedFrom(cls) != 0;
  };
  // The source: the set itself, the empty result set, or a temporary set.
  ZrObjectSet* source = this;
  std::unique_ptr<ZrGenObjectSet> temporary;
  if (result == nullptr) {
    if (narrowed) {
      if (level > 4) Print("ObjectSet Query clear out of scope ...\n");
      Section<ZrObjectSet> section(this);
      long position = 0;
      ZrObject* object = nullptr;
      while (baseGet(&object, position, ZrSTART, NoLock(), NoWatch()) == 0 && object != nullptr) {
        const bool keep = inScope(object);
        Unget(object, NoLock(), NoWatch());
        if (keep) {
          ++position;
        } else if (Seek(position, ZrSTART) != 0 || Delete(0) != 0) {
          break;
        }
      }
    }
  } else {
    if (result->GetNum() == 0 && result->GetAccessMethod() == ZrACCESS_POINTER && result->GetLockMask() == 0 &&
        result->GetWatchMask() == 0) {
      source = result;
    } else {
      temporary.reset(new (std::nothrow) ZrGenObjectSet(result->GetDescIdentifier().GetLocalClassId(),
                                                        result->GetDescIdentifier().GetLocalClassId(),
                                                        ZrACCESS_POINTER, ZrSET_L, base_, static_cast<int>(GetNum())));
      if (temporary == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      temporary->_Assign(resource);
      source = temporary.get();
    }
    if (level > 4) Print("ObjectSet Query build source ...\n");
    Section<ZrObjectSet> reading(this);
    Section<ZrObjectSet> writing(source);
    for (ZrObject* object : Objects(*this))
      if (inScope(object) && source->nts_Append(object, 0) != 0) break;
  }
  // The tree for the effective class, optimised for a set.
  ZrQTElem* root = nullptr;
  int16_t subQueries = 0;
  unsigned short sorts = 0;
  {
    ZrQBuildGuard guard(base_->ThreadMgr());
    ZrQTree* built = nullptr;
    answer = kernelQuery->ConvertToQTree(base_, effectiveDesc, sorts, built);
    root = built != nullptr ? built->cast2ZrQTElem() : nullptr;
    if (root == nullptr) delete built;
    ZrQTreeOptimizer optimiser(base_, base_->GetTypeMgr(), nullptr);
    // Operands of an or sorted alike (the builder's warning, the tree
    // kept): their sorts become one, as for a query over an extent; the
    // set is still filtered, not handed on whole under a warning.
    if (answer == WARN_ZR_QUERY_SORT_CRITERIA && root != nullptr) answer = optimiser.UnifySorts(root, sorts);
    if (answer == 0 && root != nullptr) {
      answer = optimiser.OptimizeSet(root, subQueries);
      if (answer == 0 && ZrQueryOrderByComplete() != 0) root->MarkSortTree();
    }
    if (answer != 0) {
      delete root;
      root = nullptr;
    }
  }
  std::unique_ptr<ZrQTElem> tree(root);
  if (answer == 0 && tree != nullptr) answer = source->_Query(tree.get(), subQueries, sorts);
  // A failed query leaves the result set as it was: the objects put into
  // the source for the check were not selected.
  if (answer < 0 && source == result) result->Clear();
  if (temporary != nullptr) {
    // The results the temporary source holds go to the result set.
    if (answer >= 0) {
      if (level > 4) Print("ObjectSet Query append results ...\n");
      Section<ZrObjectSet> reading(temporary.get());
      Section<ZrObjectSet> writing(result);
      result->SetMemorySize(result->GetNum() + temporary->GetNum());
      for (ZrObject* object : Objects(*temporary))
        if (result->nts_Append(object, 0) != 0) break;
    }
    temporary.reset();
  }
  int error = answer;
  if (error == 0) {
    if (request.lock != nullptr) error = receiving->Lock(request.lock, NoWatch());
    if (error == 0 && request.watch != nullptr) error = receiving->Watch(request.watch);
    if (error > 0) error = 0;
  }
  if (progress.Terminated() != 0) error = kCancelled;
  if (level > 0)
    Print(std::string("ObjectSet Query ") +
          (result != nullptr ? "found " + std::to_string(result->GetNum()) : "reduced to " + std::to_string(GetNum())) +
          " results\n");
  return error;
}

int ZrObjectSet::_Query(ZrQTElem* tree, int16_t subQueries, unsigned short sorts) {
  if (tree == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The set's own lock and watch stay out of the check.
  std::unique_ptr<ZrLockSpec> savedLock(defaultLock_);
  std::unique_ptr<ZrWatchSpec> savedWatch(defaultWatch_);
  defaultLock_ = nullptr;
  defaultWatch_ = nullptr;
  ZrTransactionResource* resource = resource_.GetTransactionResource();
  ZrQMemoryPasses passes(base_, resource, tree, static_cast<uint16_t>(subQueries > 0 ? subQueries : 0), nullptr);
  // The matching objects with their sort values, in sort order.
  std::vector<ZrQSortValueDesc> descs(sorts);
  ZrQBucketQuery::DescribeSorts(tree, descs.data(), sorts);
  ZrQList sorted(base_ != nullptr ? base_->GetTypeMgr() : nullptr, GetNum() < 1000 ? GetNum() : 1000);
  sorted.SetSortValueDescs(descs.data(), sorts);
  sorted.SetCompareMode(sorts > 0 ? ZR_QLIST_BY_SORT_VALUES : ZR_QLIST_INSERTION);
  // The matches by database and identifier; the result list's entries
  // carry the database's number in their reference.
  std::map<uint64_t, ZrObject*> kept;
  DatabaseNumbers databases(base_);
  int answer = 0, warning = 0;
  // Sorted matches come back by their references: an object not yet
  // assigned to a base is assigned to the set's first, so that each has a
  // reference of its own. Assigning takes the base's locks itself, so it
  // runs before the loop takes them.
  if (sorts > 0 && base_ != nullptr) {
    std::vector<ZrObject*> unassigned;
    {
      Section<ZrObjectSet> section(this);
      ZrObject* object = nullptr;
      for (long position = 0; baseGet(&object, position, ZrSTART, NoLock(), NoWatch()) == 0 && object != nullptr;
           ++position) {
        if (object->GetBase() == nullptr) unassigned.push_back(object);
        Unget(object, NoLock(), NoWatch());
      }
    }
    ZrRoot* root = ZrBase::ZARN();
    const bool multiple = root != nullptr && root->GetTransactionBehavior() == ZrMultipleTransactions;
    ZrTransaction* transaction = multiple && resource != nullptr ? resource->GetTransaction() : nullptr;
    for (size_t i = 0; i < unassigned.size() && answer == 0; ++i) {
      const int assigned = unassigned[i]->Assign(base_, transaction);
      if (assigned < 0) answer = assigned;
    }
  }
  if (answer == 0) {
    ObjectAccess access("ZrObjectSet::_Query loop1", 0, base_);
    Section<ZrObjectSet> section(this);
    long position = 0;
    ZrObject* object = nullptr;
    while (answer >= 0 && baseGet(&object, position, ZrSTART, NoLock(), NoWatch()) == 0 && object != nullptr) {
      ZrRef ref;
      object->GetRef(ref);
      std::unique_ptr<ZrQSortValue[]> values(sorts > 0 ? new (std::nothrow) ZrQSortValue[sorts] : nullptr);
      ZrQListEntry entry(values.get(), ref);
      const int matched = passes.First(object, static_cast<int32_t>(position), sorts > 0 ? &entry : nullptr,
                                       sorts > 0 ? descs.data() : nullptr, warning);
      const uint16_t database = sorts > 0 ? databases.Of(object) : 0;
      Unget(object, NoLock(), NoWatch());
      if (matched < 0) {
        answer = matched;
      } else if (matched == 0) {
        if (Seek(position, ZrSTART) != 0 || Delete(0) != 0) answer = ERR_ZR_ILLEGAL_CALL;
      } else {
        if (sorts > 0) {
          entry.ref.database = database;
          ref.database = database;
          const int added = sorted.Add(entry, sorts);
          if (added < 0) answer = added;
          kept[Key(ref)] = object;
        }
        ++position;
      }
      entry.sortValues = nullptr;
    }
  }
  if (answer == 0 && passes.AnyAside() && GetNum() > 0) {
    answer = passes.Resolve();
    if (answer > 0) {
      if (warning == 0) warning = answer;
      answer = 0;
    }
    if (answer == 0) {
      ObjectAccess access("ZrObjectSet::_Query loop2", 0, base_);
      Section<ZrObjectSet> section(this);
      for (long position = static_cast<long>(GetNum()); position-- > 0 && answer == 0;) {
        ZrObject* object = nullptr;
        if (baseGet(&object, position, ZrSTART, NoLock(), NoWatch()) != 0 || object == nullptr) continue;
        const int matched = passes.Second(object, static_cast<int32_t>(position), warning);
        ZrRef ref;
        object->GetRef(ref);
        ref.database = databases.Of(object);
        Unget(object, NoLock(), NoWatch());
        if (matched < 0) {
          answer = matched;
        } else if (matched == 0) {
          kept.erase(Key(ref));
          if (Seek(position, ZrSTART) != 0 || Delete(0) != 0) answer = ERR_ZR_ILLEGAL_CALL;
        }
      }
    }
  }
  if (answer == 0 && sorts > 0 && GetNum() > 0) {
    // The matches once more behind the set in sorted order, then the
    // elements in front of them go.
    ObjectAccess access("ZrObjectSet::_Query sort", 0, base_);
    Section<ZrObjectSet> section(this);
    const uint32_t before = GetNum();
    SetMemorySize(before * 2);
    for (unsigned long i = 0; i < sorted.GetNum() && answer == 0; ++i) {
      auto at = kept.find(Key(sorted.Get(i)->ref));
      if (at == kept.end()) continue;
      const int appended = nts_Append(at->second, 0);
      if (appended < 0) answer = appended;
    }
    for (uint32_t i = 0; i < before && answer == 0; ++i)
      if (Seek(0, ZrSTART) != 0 || Delete(0) != 0) break;
  }
  defaultLock_ = savedLock.release();
  defaultWatch_ = savedWatch.release();
  return answer != 0 ? answer : warning;
}

// ---- On-demand sets

int ZrOnDemandSet::Query(ZrBasicQuery* query, ZrObjectSet* result, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                         const ZrParameterSet*) {
  // Only references move here: no object of the set is taken for the check. The query runs over a
  // copied list, and until it has answered no element of either set is added or removed.
  if (query == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrTransactionResource* resource = nullptr;
  int answer = Bind(*this, result, resource);
  if (answer != 0) return answer;
  ZrObjectSet* receiving = result != nullptr ? result : this;
  Request request(lock, watch, receiving);
  ZrSetQueryProgress progress(base_);
  if (progress.Starting() != 0) return kCancelled;
  const uint32_t count = GetNum();
  if (count == 0) return 0;
  const ZrClassId classId = ZrDatabaseClassOf(base_, GetDescIdentifier());
  if (classId.number == 0) return kNoClass;
  ZrQuery* kernelQuery = nullptr;
  answer = query->GetQuery(kernelQuery, base_, classId);
  if (answer < 0) return answer;
  // Reducing in place: what the set applies already is not asked again.
  if (result == nullptr) {
    uint32_t bits = 0;
    if (request.lock != nullptr && request.lock->Encode(bits) >= 0 && (bits & GetLockMask()) != 0)
      request.lock = nullptr;
    // Cleared so that the lock's bits cannot be mistaken for the watch's.
    bits = 0;
    if (request.watch != nullptr && request.watch->Encode(bits) >= 0 && (bits & GetWatchMask()) != 0)
      request.watch = nullptr;
  }
  ZrLList source(static_cast<uint16_t>(sizeof(ZrRef)), count);
  // The critical section covers only the copying; the query then works on the list and does not
  // hold the set.
  BeginCriticalSection();
  for (uint32_t i = 0; i < count; ++i)
    if (ZrOnDemand* element = ElementAt(i)) source.Insert(source.GetCount(), &element->GetRef());
  EndCriticalSection();
  ZrLList found(static_cast<uint16_t>(sizeof(ZrRef)), 20);
  answer = ZrSetSubQuery(base_, resource, source, classId, kernelQuery, QueryClass(base_, kernelQuery, classId, result),
                         request.lock, request.watch, found);
  if (answer < 0) {
    progress.Terminated();
    return answer;
  }
  // What is left is 0 or a warning of the query, which takes precedence over warnings of the
  // appends below.
  int warning = answer;
  // The results were locked and watched by the query: the receiving set
  // does not apply its masks to them again.
  uint32_t lockBits = 0, watchBits = 0;
  if (request.lock != nullptr) request.lock->Encode(lockBits);
  if (request.watch != nullptr) request.watch->Encode(watchBits);
  const uint32_t lockMask = receiving->GetLockMask();
  const uint32_t watchMask = receiving->GetWatchMask();
  ZrAdmin* admin = base_->GetAdmin();
  ZrMgr* mgr = admin != nullptr ? admin->GetZrMgr() : nullptr;
  // Registered here only if the receiving set does not already watch for all the bits. With mask 1
  // and request 3 the overlap is 1, not 3, so the watch is registered.
  if (request.watch != nullptr && (watchMask & watchBits) != watchBits && mgr != nullptr)
    mgr->RegisterWatch(*request.watch, resource);
  // Takes out just the requested bits: lock mask 6 with request bits 2 leaves 4 in force during
  // the appends. Both masks are put back below, so no path may return in between.
  receiving->SetMasks(lockMask & ~lockBits, watchMask & ~watchBits);
  const uint32_t before = receiving->GetNum();
  const uint32_t results = found.GetCount();
  int error = 0;
  int last = -1;
  receiving->BeginCriticalSection();
  if (results > 0) receiving->SetMemorySize(before + results);
  for (uint32_t i = 0; i < results && error == 0; ++i) {
    // Appending fills the second half of the progress scale. At result 100 of 200 the value is 50
    // / 2 = 25, reported as 75. The wide cast keeps i * 100 from overflowing, and the comparison
    // with `last` limits the calls to one per changed value.
    const int percent = static_cast<int>(static_cast<uint64_t>(i) * 100 / results) / 2;
    if (percent != last) {
      last = percent;
      if (progress.Pending(static_cast<short>(percent + 50)) != 0) {
        error = kCancelled;
        break;
      }
    }
    ZrRef ref;
    found.Get(i, &ref);
    ZrOnDemand element(ref, base_);
    const int added = receiving->nts_Append(element);
    if (added == 0) continue;
    // These two errors end the delivery. Any other nonzero answer skips just that reference and
    // leaves a warning, the first one only; errors without a number of their own count as 2017.
    if (added == -2204 || added == -2027) {
      error = added;
    } else if (warning == 0) {
      warning = added == -2201 ? 2201 : added == -2310 ? 2310 : (added == -2041 || added == -2040) ? 2041 : 2017;
    }
  }
  receiving->EndCriticalSection();
  if (result == nullptr && error == 0) {
    // The earlier elements go only after the results were appended.
    ObjectAccess access("ZrOnDemandSet::Query", 0, base_);
    BeginCriticalSection();
    // `before` was counted ahead of the appends, so exactly the old elements at the front go and
    // the results stay.
    for (uint32_t i = 0; i < before; ++i)
      if (Seek(0, ZrSTART) != 0 || Delete(0) != 0) break;
    EndCriticalSection();
  }
  receiving->SetMasks(lockMask, watchMask);
  // By now the elements are in place: a cancel here changes the answer, not the set.
  if (error == 0 && progress.Pending(100) != 0) error = kCancelled;
  if (progress.Terminated() != 0 && error == 0) error = kCancelled;
  if (TraceLevel() > 0)
    Print(std::string("OnDemandSet Query ") + (result != nullptr ? "found " : "reduced to ") +
          std::to_string(receiving->GetNum()) + " results\n");
  return error != 0 ? error : warning;
}
