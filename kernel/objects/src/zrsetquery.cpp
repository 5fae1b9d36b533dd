// The query entries of object sets and on-demand sets, and what the set
// entries share with the class extent's: an object set hands the
// references of its loaded objects to the class's bucket, which checks
// them in memory, and then keeps (in place) or appends (to a result set)
// the objects that matched, in the order of the results; an on-demand set
// does the same with on-demand references. The set is changed only once
// the query has answered: a failed query leaves both sets as they were.
#include "zrsetquery.h"

#include <map>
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
#include "zrqexec.h"
#include "zrquery.h"
#include "zrsetaccess.h"
#include "zrsyslog.h"
#include "zrtrares.h"
#include "zrvarray.h"

using namespace zrsetaccess;

namespace {

const int kCancelled = -2000;
const int kNoResource = -2012;
const int kNoClass = -2003;

int Cancelled(int answer) { return answer != 0 || ZARN_Service_hasStopped() != 0 ? kCancelled : 0; }

void Print(const std::string& text) {
  smp_io* console = GetConsole();
  if (console != nullptr) *console << text.c_str();
}

// The lock and watch of a call: mode NONE and watch mode 0 ask for
// nothing; the receiving set is the watch's origin and, unless the
// request names a callback, its callback.
struct Request {
  Request(const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrObjectSet* receiving) {
    if (lock != nullptr && lock != NoLock() && lock->GetMode() != NONE) {
      lockCopy = *lock;
      this->lock = &lockCopy;
    }
    if (watch != nullptr && watch != NoWatch() && watch->watchMode != 0) {
      watchCopy = *watch;
      receiving->GetID(watchCopy.watched);
      if (!watchCopy.methodRef.IsInstalled()) watchCopy.methodRef.Set(receiving);
      this->watch = &watchCopy;
    }
  }
  ZrLockSpec lockCopy;
  ZrWatchSpec watchCopy;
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
  if (theirs == nullptr) result->_Assign(resource);
  else if (theirs->GetTransaction() != resource->GetTransaction() || (theirs != resource && TransactionsInUse()))
    return ERR_ZR_OTHER_TRANSACTION;
  return 0;
}

// The query's class, or the result set's element class when it differs
// from the set's: the bucket narrows to it when it derives from the set's.
ZrClassId QueryClass(ZrQuery* query, const ZrClassId& setClass, ZrObjectSet* result) {
  ZrClassId chosen = query != nullptr ? query->GetClassId() : setClass;
  if (result != nullptr) {
    const ZrClassId resultClass = result->GetDescIdentifier().GetLocalClassId();
    if (resultClass.number != 0 && resultClass.number != setClass.number &&
        (chosen.number == 0 || chosen.number == setClass.number))
      chosen = resultClass;
  }
  return chosen;
}

uint64_t Key(const ZrRef& ref) { return (static_cast<uint64_t>(ref.id.high) << 32) | ref.id.low; }

uint16_t TraceLevel() { return ZrQueryExecSettings().traceLevel; }

}  // namespace

// ---- Shared

ZrSetQueryProgress::ZrSetQueryProgress(ZrBase* base)
    : except_(base != nullptr ? base->GetExcept() : nullptr), hub_(base != nullptr ? base->GetExcMgr(1) : nullptr) {}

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
  auto* local = dynamic_cast<ZrLocalBucket*>(bucket);
  if (local == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  result = local->SubQuery(&source, classId, query, queryClass, lock, watch, &found, resource);
  return result == -2005 ? 0 : result;
}

// ---- Object sets

int ZrObjectSet::Query(ZrBasicQuery* query, ZrObjectSet* result, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                       const ZrParameterSet*) {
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
  const ZrClassId classId = GetDescIdentifier().GetLocalClassId();
  ZrQuery* kernelQuery = nullptr;
  answer = query->GetQuery(kernelQuery, base_, classId);
  if (answer < 0) return answer;
  // The references of the set's objects, and the objects by identifier.
  ZrLList source(static_cast<uint16_t>(sizeof(ZrRef)), count);
  std::map<uint64_t, ZrObject*> objects;
  BeginCriticalSection();
  for (uint32_t i = 0; i < count; ++i) {
    ZrObject* object = nullptr;
    if (baseGet(&object, static_cast<long>(i), ZrSTART, NoLock(), NoWatch()) != 0 || object == nullptr) continue;
    // An object's identity names no database: it is the set's own.
    ZrRef ref(ZrObjId(), 0, ZrClassId());
    object->GetRef(ref);
    // An object of a class without compiled identity names it through
    // its description.
    if (ref.classId.number == 0) {
      ZrMetaType* type = object->GetMetaType();
      ref.classId = type != nullptr ? type->GetClassId() : classId;
    }
    source.Insert(source.GetCount(), &ref);
    objects[Key(ref)] = object;
    Unget(object, NoLock(), NoWatch());
  }
  EndCriticalSection();
  ZrLList found(static_cast<uint16_t>(sizeof(ZrRef)), 20);
  // The objects are checked as they are in memory; locks and watches are
  // applied to the receiving set afterwards.
  answer = ZrSetSubQuery(base_, resource, source, classId, kernelQuery, QueryClass(kernelQuery, classId, result),
                         nullptr, nullptr, found);
  if (answer < 0) {
    progress.Terminated();
    return answer;
  }
  const uint32_t before = receiving->GetNum();
  int error = 0;
  uint32_t appended = 0;
  if (receiving != this) BeginCriticalSection();
  receiving->BeginCriticalSection();
  receiving->SetMemorySize(before + found.GetCount());
  for (uint32_t i = 0; i < found.GetCount() && error == 0; ++i) {
    ZrRef ref;
    found.Get(i, &ref);
    auto at = objects.find(Key(ref));
    if (at == objects.end()) continue;
    const int added = receiving->nts_Append(at->second, 0);
    if (added < 0) error = added;
    else ++appended;
  }
  if (result == nullptr) {
    // In place: the earlier elements go once the results stand behind
    // them; after a failed append the appended ones go instead.
    const uint32_t drop = error == 0 ? before : appended;
    const long from = error == 0 ? 0 : static_cast<long>(before);
    for (uint32_t i = 0; i < drop; ++i)
      if (Seek(from, ZrSTART) != 0 || Delete(0) != 0) break;
  }
  receiving->EndCriticalSection();
  if (receiving != this) EndCriticalSection();
  if (error == 0 && answer == 0) {
    if (request.lock != nullptr) error = receiving->Lock(request.lock, NoWatch());
    if (error >= 0 && request.watch != nullptr) error = receiving->Watch(request.watch);
    if (error > 0) error = 0;
  }
  if (progress.Terminated() != 0 && error == 0) error = kCancelled;
  if (TraceLevel() > 0)
    Print(std::string("ObjectSet Query ") +
          (result != nullptr ? "found " + std::to_string(result->GetNum()) : "reduced to " + std::to_string(GetNum())) +
          " results\n");
  return error != 0 ? error : answer;
}

// ---- On-demand sets

int ZrOnDemandSet::Query(ZrBasicQuery* query, ZrObjectSet* result, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                         const ZrParameterSet*) {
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
  const ZrClassId classId = GetDescIdentifier().GetLocalClassId();
  if (classId.number == 0) return kNoClass;
  ZrQuery* kernelQuery = nullptr;
  answer = query->GetQuery(kernelQuery, base_, classId);
  if (answer < 0) return answer;
  // Reducing in place: what the set applies already is not asked again.
  if (result == nullptr) {
    uint32_t bits = 0;
    if (request.lock != nullptr && request.lock->Encode(bits) >= 0 && (bits & GetLockMask()) != 0)
      request.lock = nullptr;
    bits = 0;
    if (request.watch != nullptr && request.watch->Encode(bits) >= 0 && (bits & GetWatchMask()) != 0)
      request.watch = nullptr;
  }
  ZrLList source(static_cast<uint16_t>(sizeof(ZrRef)), count);
  BeginCriticalSection();
  for (uint32_t i = 0; i < count; ++i)
    if (ZrOnDemand* element = ElementAt(i)) source.Insert(source.GetCount(), &element->GetRef());
  EndCriticalSection();
  ZrLList found(static_cast<uint16_t>(sizeof(ZrRef)), 20);
  answer = ZrSetSubQuery(base_, resource, source, classId, kernelQuery, QueryClass(kernelQuery, classId, result),
                         request.lock, request.watch, found);
  if (answer < 0) {
    progress.Terminated();
    return answer;
  }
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
  if (request.watch != nullptr && (watchMask & watchBits) != watchBits && mgr != nullptr)
    mgr->RegisterWatch(*request.watch, resource);
  receiving->SetMasks(lockMask & ~lockBits, watchMask & ~watchBits);
  const uint32_t before = receiving->GetNum();
  const uint32_t results = found.GetCount();
  int error = 0;
  int last = -1;
  receiving->BeginCriticalSection();
  if (results > 0) receiving->SetMemorySize(before + results);
  for (uint32_t i = 0; i < results && error == 0; ++i) {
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
    for (uint32_t i = 0; i < before; ++i)
      if (Seek(0, ZrSTART) != 0 || Delete(0) != 0) break;
    EndCriticalSection();
  }
  receiving->SetMasks(lockMask, watchMask);
  if (error == 0 && progress.Pending(100) != 0) error = kCancelled;
  if (progress.Terminated() != 0 && error == 0) error = kCancelled;
  if (TraceLevel() > 0)
    Print(std::string("OnDemandSet Query ") + (result != nullptr ? "found " : "reduced to ") +
          std::to_string(receiving->GetNum()) + " results\n");
  return error != 0 ? error : warning;
}
