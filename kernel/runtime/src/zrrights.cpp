// The access test over rights words, the lock-mode translation, and the
// right items that a login collects: class items with the union of their
// flags, attribute items with a range query shared among their copies and
// run by the process's query evaluator.
#include "zrrights.h"

#include <vector>

#include "zrbase.h"
#include "zrcontquery.h"
#include "zrquery.h"
#include "zrtrares.h"
#include "zrtypemgr.h"
#include "zruser.h"

namespace {

// Compare operators of the range.
const unsigned short kGreaterOrEqual = 5;
const unsigned short kLessOrEqual = 3;
// Boolean operators of the query stream.
const unsigned char kAnd = 1;
const unsigned char kNot = 16;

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

ZrSharedQuery::~ZrSharedQuery() { delete query_; }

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

// The query is in prefix form, operators before operands. A negated range from 10 to 20 becomes
// NOT AND (member >= 10) (member <= 20), which matches 9 and 21 but not 15. An invalid type
// returns 0 with no query added, and AccumulateAccess skips an item that has none.
int ZrClientAttrRight::BuildQuery(ZrAttributeRight* right) {
  if (right == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // 1. A query on the right's class.
  auto* query = new ZrQuery(ZrPrefixQuery, 0);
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
    // The bound is freed whether PutMember succeeded or failed, so the error exit below has only
    // the query to delete.
    right->FreeBound(from);
  }
  if (result == 0) {
    void* to = right->GetTo();
    result = query->PutMember(scope, right->GetMemberPos(), typeId, 1, to, kLessOrEqual, 0, 0);
    right->FreeBound(to);
  }
  if (result != 0) {
    delete query;
    return result;
  }
  // 6. The holder, when the item has none yet.
  if (shared_ == nullptr)
    shared_ = new ZrSharedQuery(query);
  else
    delete query;
  return 0;
}

// The walk starts at this item, so it covers the whole list only when called on the first one, as
// TestObject does. On an error, rights added by earlier items stay in access.
int ZrClientAttrRight::AccumulateAccess(ZrTransactionResource* resource, const ZrRef& ref,
                                        const ZrClassId& classId, ZrRights& access) {
  for (ZrLinkedListItem* at = this; at != nullptr; at = at->Next()) {
    // 1. and 3. Nothing more to gain.
    if (access.HasAll() != 0) return 0;
    auto* item = dynamic_cast<ZrClientAttrRight*>(at);
    if (item == nullptr || item->GetQuery() == nullptr) continue;  // no query: no match
    // 2. Does the object satisfy the range?
    ZrContainerQueryEvaluator* evaluator = ZrGetContainerQueryEvaluator();
    if (evaluator == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
    ZrBase* base = resource != nullptr ? resource->GetBase() : nullptr;
    std::vector<ZrRef> refs(1, ref), hits;
    const int result = evaluator->Evaluate(base, item->GetQuery(), classId, refs, hits);
    if (result < 0) return result;
    // Rights are only added here, so overlapping ranges give the union of their flags.
    if (!hits.empty()) access.Add(item->Rights());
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

// Class-wide rights are tried first, and the range queries run only when those do not suffice.
// With read on the class and update on a matching range, a request for ZR_KIND_UPDATE fails the
// first test, gains update from the range and passes the last one.
int ZrClientClassRight::TestObject(ZrClientClassRight* item, uint16_t kind, ZrTransactionResource* resource,
                                   const ZrRef* ref) {
  if (item == nullptr) return ERR_ZR_NO_CLIENT_ENTRY;
  // The test works on a local copy, so rights gained for one object do not stick to the class item
  // and leak into the next test.
  ZrRights effective(item->Rights().Word());
  if (ref != nullptr && effective.CheckAccess(kind) != 0) {
    auto* first = dynamic_cast<ZrClientAttrRight*>(item->attributes_.First());
    if (first != nullptr) {
      const int result = first->AccumulateAccess(resource, *ref, item->classId_, effective);
      // An evaluator error is returned as such, so the caller can tell it from a missing right.
      if (result < 0) return result;
    }
  }
  return effective.CheckAccess(kind);
}
