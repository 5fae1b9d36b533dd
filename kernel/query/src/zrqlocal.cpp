// The query door of a local class extent, and the bucket's query entries
// that run the bucket query operations over it.
#include "zrqlocal.h"

#include <memory>

#include "zradmin.h"
#include "zrbase.h"
#include "zrbuckl.h"
#include "zrerrcodes.h"
#include "zrsessioncodes.h"
#include "zrmember.h"
#include "zrmemberaccessor.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobject.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrqplan.h"
#include "zrqtree.h"
#include "zrquery.h"
#include "zrvarray.h"

namespace {

const int kNoEntry = -2005;
const int kNoClass = -2003;

ZrMgr* MgrOf(ZrBase* base) {
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  return admin != nullptr ? admin->GetZrMgr() : nullptr;
}

}  // namespace

ZrQLocalBucketHost::ZrQLocalBucketHost(ZrBucket* bucket, ZrBase* base, ZrTransactionResource* resource,
                                       ZrLList* results)
    : bucket_(bucket), base_(base), resource_(resource), results_(results) {}

ZrQLocalBucketHost::~ZrQLocalBucketHost() = default;

uint32_t ZrQLocalBucketHost::CountObjects(int& error) {
  error = 0;
  const long count = bucket_ != nullptr ? bucket_->GetNum(resource_, &error, -2) : 0;
  return count > 0 ? static_cast<uint32_t>(count) : 0;
}

unsigned short ZrQLocalBucketHost::HasIndexes(ZrMetaPersClass*) { return 0; }

int ZrQLocalBucketHost::FindIndexForMember(ZrMetaPersClass*, ZrIndexMP*& index, ZrMember*, const ZrString&) {
  index = nullptr;
  return kNoEntry;
}

uint32_t ZrQLocalBucketHost::GetIndexCount(ZrIndexMP*, int& error) {
  error = -2020;
  return 0;
}

int ZrQLocalBucketHost::SearchIndex(ZrIndexMP*, char, unsigned short&, const void*, uint16_t, float&) {
  return -2032;
}

int ZrQLocalBucketHost::GetBucket(const ZrClassId&, ZrQueryBucket*& bucket) {
  bucket = nullptr;
  return 0;
}

int ZrQLocalBucketHost::IndexQuery(ZrQPNode*, ZrQSpec&) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrQLocalBucketHost::SeekReferring(ZrQPNode*, const ZrRef&, std::vector<ZrRef>&) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrQLocalBucketHost::ListObjects(ZrQPTask*, std::vector<ZrRef>& objects) {
  if (bucket_ == nullptr) return kNoClass;
  int error = 0;
  // -2: the extent in its own order.
  ZrBucketCru* cursor = bucket_->CreateCursor(resource_, &error, -2);
  if (cursor == nullptr) return error < 0 ? error : ERR_ZR_NO_INDEX;
  ZrRef ref;
  int result = bucket_->SeekRd(cursor, 0, ZrSTART, ref, nullptr, nullptr, 0, 0);
  while (result == 0) {
    objects.push_back(ref);
    result = bucket_->SeekRd(cursor, 1, ZrCURRENT, ref, nullptr, nullptr, 0, 0);
  }
  bucket_->DeleteCursor(cursor);
  return result == kNoEntry ? 0 : result;
}

int ZrQLocalBucketHost::Evaluate(ZrQTElem* condition, const ZrRef& ref, const ZrLockSpec* lock,
                                 const ZrWatchSpec* watch, ZrQListEntry* entry, const ZrQSortValueDesc* descs,
                                 int& matched) {
  matched = 0;
  ZrMgr* mgr = MgrOf(base_);
  if (mgr == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrObject* object = nullptr;
  ZrRef wanted = ref;
  ++loads_;
  int result = mgr->Get(&object, wanted, base_, lock, watch, nullptr, resource_, 0);
  if (result < 0) return result;
  if (object == nullptr) return -2017;
  ZrQTMemoryCmpArgs args(object, this);
  args.entry = entry;
  args.sortDescs = descs;
  int status = 0;
  // The object stays in the object space with the link of its load, as
  // every load through the registry leaves it.
  const int answer = condition->Match(&args, &status);
  matched = answer > 0 ? 1 : 0;
  if (status < 0) return status;
  if (answer < 0) return answer;
  return status > 0 ? status : (result > 0 ? result : 0);
}

int ZrQLocalBucketHost::CompareThroughReference(ZrQPTask* task, ZrQTElem* condition, ZrQListEntry& entry,
                                                unsigned short sortCount, int& matched) {
  const ZrQSortValueDesc* descs =
      sortCount > 0 && task != nullptr && task->plan != nullptr ? task->plan->GetSortValueDescs() : nullptr;
  return Evaluate(condition, entry.ref, task != nullptr ? task->lock : nullptr,
                  task != nullptr ? task->watch : nullptr, &entry, descs, matched);
}

int ZrQLocalBucketHost::CompareThroughReference(ZrQTElem* tree, const ZrRef& ref, ZrRef&) {
  int matched = 0;
  const int result = Evaluate(tree, ref, nullptr, nullptr, nullptr, nullptr, matched);
  return result < 0 ? result : matched;
}

void ZrQLocalBucketHost::ReleaseControlTemporary(const char*) {}

void ZrQLocalBucketHost::ExpectResults(ZrQPTask*, unsigned long count) {
  if (results_ != nullptr && results_->GetCount() == 0)
    results_->Init(static_cast<uint16_t>(sizeof(ZrRef)), static_cast<uint32_t>(count));
}

int ZrQLocalBucketHost::Deliver(ZrQPTask*, const ZrRef& ref) {
  if (results_ == nullptr) return 0;
  return results_->Insert(results_->GetCount(), &ref) == 0 ? 0 : -2016;
}

ZrThreadMgr* ZrQLocalBucketHost::ThreadManager() { return base_ != nullptr ? base_->ThreadMgr() : nullptr; }

int ZrQLocalBucketHost::Locate(ZrQueryComparison* candidate, const ZrMemberElem& node, const unsigned char*& at,
                               uint32_t& available, uint32_t& elements) {
  if (candidate->Kind() != ZR_CMPARGS_MEMORY || node.member == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  auto* object = static_cast<ZrObject*>(static_cast<ZrQTMemoryCmpArgs*>(candidate)->object);
  // The member's laid-out place in the object: its parameter in the
  // object's class (the member itself, else the one of that name, the
  // last one winning as a derived class's member does).
  ZrMetaType* type = object->GetMetaType();
  ZrMetaClass* cls = type != nullptr ? type->Cast2ZrMetaClass() : node.meta;
  if (cls == nullptr) return ERR_ZR_NO_MEMBER_DESC;
  ZrMemberParam* found = nullptr;
  for (uint32_t i = 0; i < cls->GetNumMemberParam(); ++i) {
    ZrMemberParam* param = nullptr;
    if (cls->GetMemberParam(param, static_cast<long>(i), ZrSTART) != 0 || param == nullptr) break;
    ZrMember* member = param->GetMember();
    if (member == node.member) {
      found = param;
      break;
    }
    if (member != nullptr && member->GetName() == node.member->GetName()) found = param;
  }
  if (found == nullptr) return ERR_ZR_NO_MEMBER_DESC;
  ZrMetaPersClass* pers = cls->Cast2ZrMetaPersClass();
  char* start = pers != nullptr ? static_cast<char*>(pers->GetObjectAddress(object))
                                : static_cast<char*>(object->GetBaseAddress());
  if (start == nullptr) return ERR_ZR_NO_MEMBER_DESC;
  at = reinterpret_cast<const unsigned char*>(start + found->GetOffset());
  available = 0;
  elements = node.member->GetNumArrItems() > 0 ? node.member->GetNumArrItems() : 1;
  return 0;
}

int ZrQReferenceWarning(int failure) {
  switch (failure) {
    case -2310: return 2310;
    case -2201: return 2201;
    case -2040:
    case -2041: return 2041;
    case -2204:
    case -2027: return failure;
    default: return failure < 0 ? 2017 : failure;
  }
}

int ZrQLocalBucketHost::Walk(ZrQueryComparison* candidate, const ZrSubClassElem& node,
                             std::vector<ZrQTSubElement>& elements) {
  if (candidate->Kind() != ZR_CMPARGS_MEMORY || node.member == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  const unsigned char* at = nullptr;
  uint32_t available = 0;
  uint32_t count = 1;
  const int located = Locate(candidate, node, at, available, count);
  if (located < 0) return located;
  void* place = const_cast<unsigned char*>(at);
  if (node.member->Cast2ZrOnDemandMember() != nullptr) {
    // An array of on-demand references walks each of them.
    for (uint32_t i = 0; i < count; ++i) {
      elements.emplace_back();
      elements.back().ref = static_cast<ZrOnDemand*>(place)[i].GetRef();
    }
    return 0;
  }
  if (ZrContainerMember* container = node.member->Cast2ZrContainerMember()) {
    // Sets of persistent objects and of on-demand references are object
    // sets in memory; the other containers are not walked here.
    ZrMetaContainer* desc = container->GetDesc();
    ZrObjectSet* set = nullptr;
    if (desc != nullptr) {
      if (ZrMetaPersClassSet* persSet = desc->Cast2ZrMetaPersClassSet())
        set = static_cast<ZrObjectSet*>(persSet->Cast2ZrObjectSet(place));
      else if (ZrMetaOnDemandSet* onDemandSet = desc->Cast2ZrMetaOnDemandSet())
        set = static_cast<ZrObjectSet*>(onDemandSet->Cast2ZrObjectSet(place));
    }
    if (set == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
    std::vector<ZrRef> refs;
    const int read = set->GetReferences(refs);
    if (read < 0) return read;
    for (const ZrRef& ref : refs) {
      elements.emplace_back();
      elements.back().ref = ref;
    }
    return 0;
  }
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrQLocalBucketHost::CompareThroughReference(const ZrRef& ref, ZrQTElem* subTree, int& status) {
  if (subTree == nullptr) return 0;
  if (ref.IsValid() == 0) {
    if (status == 0) status = 2017;
    return 0;
  }
  int matched = 0;
  const int result = Evaluate(subTree, ref, lock_, watch_, nullptr, nullptr, matched);
  if (result < 0) {
    const int warning = ZrQReferenceWarning(result);
    if (warning < 0) return warning;
    if (status == 0) status = warning;
    return 0;
  }
  if (result > 0 && status == 0) status = result;
  return matched;
}

std::string ZrQLocalBucketHost::ClassName(ZrQPTask* task) {
  if (task == nullptr) return "ZrObject";
  // The bucket's own class, else the dictionary's.
  auto* local = dynamic_cast<ZrLocalBucket*>(bucket_);
  ZrMetaType* desc = local != nullptr ? local->GetDesc() : nullptr;
  if (desc == nullptr || desc->GetClassId().number != task->classId.number) {
    desc = nullptr;
    if (base_ == nullptr || ZrGetClassDescCached2(base_, task->classId, desc, nullptr) != 0 || desc == nullptr)
      return "ZrObject";
  }
  const char* name = desc->GetName().StrGet();
  return name != nullptr && *name != 0 ? name : "ZrObject";
}

// ---- The bucket's query entries

namespace {

// The class descriptions of a bucket query: the class and, when named,
// the query's class.
int Classes(ZrLocalBucket& bucket, const ZrClassId& classId, const ZrClassId& queryClassId, ZrMetaClass*& cls,
            ZrMetaClass*& queryClass) {
  ZrBase* base = bucket.GetRegisteredBase();
  ZrMetaType* desc = bucket.GetDesc();
  if (desc == nullptr || desc->GetClassId().number != classId.number) {
    desc = nullptr;
    const int result = ZrGetClassDescCached2(base, classId, desc, nullptr);
    if (result < 0) return result;
  }
  cls = desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
  if (cls == nullptr) return kNoClass;
  queryClass = nullptr;
  if (queryClassId.number != 0 && queryClassId.number != classId.number) {
    ZrMetaType* other = nullptr;
    if (ZrGetClassDescCached2(base, queryClassId, other, nullptr) == 0 && other != nullptr)
      queryClass = other->Cast2ZrMetaClass();
  }
  return 0;
}

ZrTransactionResource* ResourceOf(ZrBase* base) {
  return base != nullptr ? base->CurrentTransactionResource() : nullptr;
}

}  // namespace

int ZrLocalBucket::Query(ZrBucketCru*, const ZrClassId& classId, ZrQuery* query, const ZrClassId& queryClassId,
                         const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrLList* result,
                         ZrTransactionResource* resource) {
  ZrMetaClass* cls = nullptr;
  ZrMetaClass* queryClass = nullptr;
  int answer = Classes(*this, classId, queryClassId, cls, queryClass);
  if (answer < 0) return answer;
  ZrBase* base = GetRegisteredBase();
  ZrQLocalBucketHost host(this, base, resource != nullptr ? resource : ResourceOf(base), result);
  host.SetLockWatch(lock, watch);
  ZrQBucketQuery run(base, base != nullptr ? base->GetTypeMgr() : nullptr, &host, &host,
                     base != nullptr ? base->GetExcept() : nullptr);
  return run.Query(cls, query, queryClass, lock, watch);
}

int ZrLocalBucket::SubQuery(ZrLList* source, const ZrClassId& classId, ZrQuery* query,
                            const ZrClassId& queryClassId, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                            ZrLList* result, ZrTransactionResource* resource) {
  ZrMetaClass* cls = nullptr;
  ZrMetaClass* queryClass = nullptr;
  int answer = Classes(*this, classId, queryClassId, cls, queryClass);
  if (answer < 0) return answer;
  std::vector<ZrRef> refs;
  if (source != nullptr) {
    refs.resize(source->GetCount());
    for (uint32_t i = 0; i < source->GetCount(); ++i) source->Get(i, &refs[i]);
  }
  ZrBase* base = GetRegisteredBase();
  ZrQLocalBucketHost host(this, base, resource != nullptr ? resource : ResourceOf(base), result);
  host.SetLockWatch(lock, watch);
  ZrQBucketQuery run(base, base != nullptr ? base->GetTypeMgr() : nullptr, &host, &host,
                     base != nullptr ? base->GetExcept() : nullptr);
  return run.SubQuery(refs, cls, query, queryClass, lock, watch);
}

int ZrLocalBucket::QRefQuery(ZrQRefList& list, const ZrClassId& classId, ZrQuery* query, ZrQTElem* tree,
                             const ZrLockSpec*, const ZrWatchSpec*, uint16_t keepAll, uint16_t from, uint16_t to,
                             ZrTransactionResource* resource) {
  ZrMetaClass* cls = nullptr;
  ZrMetaClass* queryClass = nullptr;
  if (tree == nullptr) {
    const int answer = Classes(*this, classId, ZrClassId(0, 0), cls, queryClass);
    if (answer < 0) return answer;
  }
  ZrBase* base = GetRegisteredBase();
  ZrQLocalBucketHost host(this, base, resource != nullptr ? resource : ResourceOf(base), nullptr);
  ZrQBucketQuery run(base, base != nullptr ? base->GetTypeMgr() : nullptr, &host, &host,
                     base != nullptr ? base->GetExcept() : nullptr);
  return run.QRefQuery(list, cls, query, tree, host, keepAll, from, to);
}
