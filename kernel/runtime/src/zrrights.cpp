// The access test over rights words, the lock-mode translation, and the
// right items that a login collects: class items with the union of their
// flags, attribute items with a range query compiled into a condition tree,
// shared among their copies and checked against an object by the kernel
// query engine.
#include "zrrights.h"

#include "zradmin.h"
#include "zrbase.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrqbucketops.h"
#include "zrqlocal.h"
#include "zrqoptim.h"
#include "zrqtree.h"
#include "zrquery.h"
#include "zrsessioncodes.h"
#include "zrtrares.h"
#include "zrtypemgr.h"
#include "zrunchecked.h"
#include "zruser.h"

namespace {

// Compare operators of the range.
const unsigned short kGreaterOrEqual = 5;
const unsigned short kLessOrEqual = 3;
// Boolean operators of the query stream.
const unsigned char kAnd = 1;
const unsigned char kNot = 16;

// The optimised condition tree of `query` for the class `classId` of the
// base's dictionary: 0 with the tree, or the failure; a stream that gives
// no tree is not usable (-2002).
int CompileTree(ZrBase* base, const ZrClassId& classId, ZrQuery* query, ZrQTElem*& tree) {
  tree = nullptr;
  ZrMetaType* desc = nullptr;
  int result = ZrGetClassDescCached(base, classId, desc, nullptr);
  if (result < 0) return result;
  ZrMetaClass* cls = desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
  if (cls == nullptr) return ERR_ZR_NO_CLASS;
  ZrQBuildGuard guard(base->ThreadMgr());
  unsigned short sorts = 0;
  ZrQTree* built = nullptr;
  result = query->ConvertToQTree(base, cls, sorts, built);
  ZrQTElem* root = built != nullptr ? built->cast2ZrQTElem() : nullptr;
  if (root == nullptr) delete built;
  if (result >= 0 && root != nullptr) {
    ZrQTreeOptimizer optimiser(base, base->GetTypeMgr(), nullptr);
    result = optimiser.OptimizeTree(root);
  }
  if (result >= 0 && root == nullptr) result = ERR_ZR_INVALID_PARAMETER;
  if (result < 0) {
    delete root;
    return result;
  }
  tree = root;
  return 0;
}

// Set while this thread checks an object against attribute rights: a check
// that the check's own read would start finds no match.
thread_local bool g_checking = false;

// Lets this thread read through the resource as the kernel's own work
// while it lives; other threads on the resource stay checked.
class UncheckedReads {
 public:
  explicit UncheckedReads(ZrTransactionResource* resource) : scope_(resource) { g_checking = true; }
  ~UncheckedReads() { g_checking = false; }
  UncheckedReads(const UncheckedReads&) = delete;
  UncheckedReads& operator=(const UncheckedReads&) = delete;

 private:
  ZrUncheckedScope scope_;
};

// Whether the object of `ref` satisfies `tree` within the resource: 1, 0,
// or a failure of the check. A missing object satisfies nothing.
int Satisfies(ZrTransactionResource* resource, const ZrRef& ref, ZrQTElem* tree) {
  ZrBase* base = resource->GetBase();
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  ZrMgr* mgr = admin != nullptr ? admin->GetZrMgr() : nullptr;
  if (mgr == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrBucket* bucket = nullptr;
  int result = mgr->GetBucket(ref.classId, bucket, 1);
  if (result < 0) return result;
  ZrQLocalBucketHost host(bucket, base, resource, nullptr);
  ZrQRefList list;
  ZrQRef entry;
  entry.ref = ref;
  if (list.Append(entry) != 0) return ERR_ZR_OUT_OF_MEMORY;
  result = ZrQRefQuery(list, tree, host, 1, 0, 0, nullptr);
  if (result < 0) return result;
  if (list.Get(entry, 0, 0) != 0) return 0;
  return (entry.flags & 0x1) != 0 ? 1 : 0;
}

}  // namespace

// The mode has to match a listed value exactly and is not tested bit by bit: 4116 gives
// ZR_KIND_UPDATE, while 4117 gives 0. CheckAccess treats a kind of 0 as a request to read.
uint16_t ZrLockModeKind(uint16_t mode) {
  switch (mode) {
    case 1142:
    case 2100:
      return ZR_KIND_READ;
    case 4116:
    case 4124:
      return ZR_KIND_UPDATE;
    case 8196:
    case 8204:
    case 0x4000:
    case 0x8000:
      return ZR_KIND_DELETE;
    default:
      return 0;
  }
}

uint32_t ZrLockModeStrength(uint32_t lockWord) {
  // Only the low 16 bits are translated and the high half passes through. For example 0x00031014
  // has the low half 4116, so the result is 0x00030000 joined with ZR_KIND_UPDATE.
  return (lockWord & 0xFFFF0000u) | ZrLockModeKind(static_cast<uint16_t>(lockWord & 0xFFFF));
}

// ---- ZrRights

ZrRights::ZrRights(uint16_t read, uint16_t update, uint16_t del) {
  if (read != 0) word_ |= ZR_RIGHT_READ;
  if (update != 0) word_ |= ZR_RIGHT_UPDATE;
  if (del != 0) word_ |= ZR_RIGHT_DELETE;
}

// The kind may combine several bits, and each bit asked for needs its own right. One missing right
// refuses the whole request.
int ZrRights::CheckAccess(uint16_t kind) const {
  if ((kind & ZR_KIND_DELETE) != 0 && CanDelete() == 0) return ERR_ZR_NO_RIGHT;
  if ((kind & ZR_KIND_UPDATE) != 0 && CanUpdate() == 0) return ERR_ZR_NO_RIGHT;
  if ((kind & ZR_KIND_READ) != 0 && CanRead() == 0) return ERR_ZR_NO_RIGHT;
  if (kind == 0 && CanRead() == 0) return ERR_ZR_NO_RIGHT;
  return 0;
}

// ---- ZrSharedQuery

ZrSharedQuery::~ZrSharedQuery() {
  delete tree_;
  delete query_;
}

// The object deletes itself with the last count, so it must come from new, and a holder must not
// touch its pointer after this call. The test before the decrement keeps a count of 0 from going
// below zero.
void ZrSharedQuery::Release() {
  if (count_ > 0) --count_;
  if (count_ == 0) delete this;
}

// ---- ZrClientAttrRight

ZrClientAttrRight::ZrClientAttrRight(const ZrClientAttrRight& other) : ZrClientRight(other), shared_(other.shared_) {
  // The copy points to the same query and takes one count, which its destructor gives back.
  // Without it the first destroyed copy would free the query under the others.
  if (shared_ != nullptr) shared_->Share();
}

ZrClientAttrRight::~ZrClientAttrRight() {
  if (shared_ != nullptr) shared_->Release();
}

int ZrClientAttrRight::BuildQuery(ZrAttributeRight* right) {
  if (right == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrBase* base = right->GetBase();
  // 1. A query on the right's class.
  auto* query = new ZrQuery(base, ZrPrefixQuery, 0);
  // 2. No valid basic type: no query, nothing matches.
  const char typeId = right->GetTypeId();
  if (ZrTypeMgr::IsValidType(typeId) == 0) {
    delete query;
    return 0;
  }
  // 3. NOT for a negated range, then AND of the two comparisons.
  int result = 0;
  if (right->IsNegated() != 0) result = query->SetBoolOp(kNot);
  if (result == 0) result = query->SetBoolOp(kAnd);
  // 4. member >= from AND member <= to.
  const ZrClassId& scope = right->GetScope();
  if (result == 0) {
    void* from = right->GetFrom();
    result = query->PutMember(scope, right->GetMemberPos(), typeId, 1, from, kGreaterOrEqual, 0, 0);
    right->FreeBound(from);
  }
  if (result == 0) {
    void* to = right->GetTo();
    result = query->PutMember(scope, right->GetMemberPos(), typeId, 1, to, kLessOrEqual, 0, 0);
    right->FreeBound(to);
  }
  // 5. The optimised tree for the right's class.
  ZrQTElem* tree = nullptr;
  if (result == 0) result = base != nullptr ? CompileTree(base, right->GetDescId(), query, tree) : ERR_ZR_NO_CLASS;
  if (result != 0) {
    delete query;
    return result;
  }
  // 6. The holder, when the item has none yet.
  if (shared_ == nullptr) {
    shared_ = new ZrSharedQuery(query, tree);
  } else {
    delete tree;
    delete query;
  }
  return 0;
}

int ZrClientAttrRight::AccumulateAccess(ZrTransactionResource* resource, const ZrRef& ref, ZrRights& access) {
  for (ZrLinkedListItem* at = this; at != nullptr; at = at->Next()) {
    // 1. and 3. Nothing more to gain.
    if (access.HasAll() != 0) return 0;
    auto* item = dynamic_cast<ZrClientAttrRight*>(at);
    if (item == nullptr || item->GetTree() == nullptr) continue;  // no query: no match
    // A check started by the read of this check grants nothing.
    if (g_checking) return 0;
    if (resource == nullptr) return ERR_ZR_INVALID_PARAMETER;
    // 2. Does the object satisfy the range?
    int matched = 0;
    {
      UncheckedReads unchecked(resource);
      matched = Satisfies(resource, ref, item->GetTree());
    }
    if (matched < 0) return matched;
    if (matched > 0) access.Add(item->Rights());
  }
  return 0;
}

// ---- ZrClientClassRight

ZrClientClassRight::ZrClientClassRight(uint16_t read, uint16_t update, uint16_t del, const ZrClassId& classId,
                                       const ZrClient* owner)
    : ZrClientRight(read, update, del), owner_(owner), classId_(classId) {}

// The copy gets its own attribute items, so adding to one list leaves the other unchanged, while
// the queries behind the items are shared.
ZrClientClassRight::ZrClientClassRight(const ZrClientClassRight& other)
    : ZrClientRight(other), owner_(other.owner_), classId_(other.classId_) {
  for (ZrLinkedListItem* at = other.attributes_.First(); at != nullptr; at = at->Next())
    if (auto* item = dynamic_cast<ZrClientAttrRight*>(at)) attributes_.Append(new ZrClientAttrRight(*item));
}

int ZrClientClassRight::AddAttributeRight(uint16_t read, uint16_t update, uint16_t del, ZrAttributeRight* right) {
  auto* item = new ZrClientAttrRight(read, update, del);
  const int result = item->BuildQuery(right);
  // The item joins the list only after its query was built, so a failure leaves the class item as
  // it was.
  if (result != 0) {
    delete item;
    return result;
  }
  attributes_.Append(item);
  return 0;
}

ZrClientClassRight* ZrClientClassRight::Find(ZrLinkedList* list, const ZrClassId& classId) {
  if (list == nullptr) return nullptr;
  for (ZrLinkedListItem* at = list->First(); at != nullptr; at = at->Next()) {
    auto* item = dynamic_cast<ZrClientClassRight*>(at);
    if (item != nullptr && item->classId_.number == classId.number && item->classId_.version == classId.version)
      return item;
  }
  return nullptr;
}

int ZrClientClassRight::TestObject(ZrClientClassRight* item, uint16_t kind, ZrTransactionResource* resource,
                                   const ZrRef* ref) {
  if (item == nullptr) return ERR_ZR_NO_CLIENT_ENTRY;
  ZrRights effective(item->Rights().Word());
  if (ref != nullptr && effective.CheckAccess(kind) != 0) {
    auto* first = dynamic_cast<ZrClientAttrRight*>(item->attributes_.First());
    if (first != nullptr) {
      const int result = first->AccumulateAccess(resource, *ref, effective);
      if (result < 0) return result;
    }
  }
  return effective.CheckAccess(kind);
}
