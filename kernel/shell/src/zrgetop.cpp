// The get operations: the binding check before the fetch, the loading of
// the fetched buffers into the objects afterwards, the refresh and the
// fail-over refresh with their tables and registrations.
#include "zrgetop.h"

#include <algorithm>
#include <new>

#include "zradmin.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrbuf.h"
#include "zrdbshell.h"
#include "zrerrcodes.h"
#include "zrmgr.h"
#include "zrobjcodes.h"
#include "zrobject.h"
#include "zrobjspace.h"
#include "zrrefer.h"
#include "zrshellcodes.h"
#include "zrshopreg.h"
#include "zrshopserve.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

namespace {

using Op = ZrShellCollectionOperation;

const ZrStreamDesc kRefs = ZR_STREAM_DESC(Op, collection_, zrstream::kReferenceCollection | zrstream::kPointer,
                                          "refs");
const ZrStreamDesc kLock = ZR_STREAM_DESC(Op, lock_, zrstream::kLockSpec | zrstream::kPointer, "ls");
const ZrStreamDesc kWatch = ZR_STREAM_DESC(Op, watch_, zrstream::kWatchSpec | zrstream::kPointer, "ws");
// The wire form of the refresh choice is a long of its own, and only the fail-over argument table
// carries it; a plain refresh sends references, lock and watch alone.
const ZrStreamDesc kRefresh = ZR_STREAM_DESC(ZrShellGetOperation, refreshFlag_, kZrTypeBoolean, "refresh");
// Describes the same member as kRefs, so the collection that went out as an argument comes back as
// a result into the same pointer.
const ZrStreamDesc kResCol = ZR_STREAM_DESC(Op, collection_, zrstream::kCollectionResult | zrstream::kPointer,
                                            "res_col");
const ZrStreamDesc kBuffers = ZR_STREAM_DESC(ZrShellGetOperation, buffersPtr_,
                                             zrstream::kBufCollectionRead | zrstream::kPointer, "buffers");
// Each table ends in a nullptr entry, which has to stay last when a descriptor is added.
const ZrStreamDesc* const kArguments[] = {&kRefs, &kLock, &kWatch, nullptr};
const ZrStreamDesc* const kFailoverArguments[] = {&kRefs, &kLock, &kWatch, &kRefresh, nullptr};
const ZrStreamDesc* const kResults[] = {&kResCol, &kBuffers, nullptr};

// Clamps the buffer reservation to the range from 1 to kMaxBuffers. A null or empty collection
// counts as 0 and still reserves 1.
unsigned long Reserved(_ZrExecutableCollection* collection) {
  const unsigned long count = collection != nullptr ? collection->GetCount() : 0;
  return std::max(1UL, std::min(count, ZrShellGetOperation::kMaxBuffers));
}

// The operands of one served call. They must outlive the operation, which receives only pointers
// to them. Without a database the collection is built on a null base.
struct Owned {
  explicit Owned(ZrDatabaseShell* database)
      : collection(database != nullptr ? database->GetBase() : nullptr, nullptr) {}
  _ZrIndexedExecutableCollection collection;
  ZrLockSpec lock;
  ZrWatchSpec watch;
};

// Hands Serve two callables: one allocates the operands, giving a null pointer when memory runs
// out, the other lists the constructor arguments in order. The casts turn the operand addresses
// into the parameter types the constructors declare, and extra arguments follow the watch.
template <typename Operation, typename... Extra>
int GetCallback(unsigned long code, ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request,
                ZrJobAdapter& reply, ZrShellOperation** slot, Extra... extra) {
  return zrserve::Serve<Operation>(
      server, database, request, reply, slot,
      [&] { return std::unique_ptr<Owned>(new (std::nothrow) Owned(database)); },
      [&](Owned& owned) {
        return std::make_tuple(zrserve::BehaviourOf(code), static_cast<_ZrExecutableCollection*>(&owned.collection),
                               static_cast<const ZrLockSpec*>(&owned.lock),
                               static_cast<const ZrWatchSpec*>(&owned.watch), extra...);
      });
}

int RefreshCallback(unsigned long code, ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request,
                    ZrJobAdapter& reply, ZrShellOperation** slot) {
  return GetCallback<ZrShellRefreshOperation>(code, server, database, request, reply, slot);
}

int FailoverCallback(unsigned long code, ZrServerAdminShell* server, ZrDatabaseShell* database,
                     ZrJobAdapter& request, ZrJobAdapter& reply, ZrShellOperation** slot) {
  // The 0 only fills the constructor parameter. The client's choice arrives through kRefresh in
  // refreshFlag_, while refresh_ stays 0 in an operation built here.
  return GetCallback<ZrShellFailoverRefreshOperation>(code, server, database, request, reply, slot,
                                                      static_cast<unsigned short>(0));
}

ZrShellOperationReg refresh(ZrShellRefreshOperation::kCode, RefreshCallback);
ZrShellOperationReg failoverRefresh(ZrShellFailoverRefreshOperation::kCode, FailoverCallback);

}  // namespace

// The allocation may yield null, which PostBindingCall checks for. buffersPtr_ is a plain alias
// for the stream descriptor, while buffers_ keeps ownership; it reads buffers_, so buffers_ has to
// be declared first in the class.
ZrShellGetOperation::ZrShellGetOperation(ZrErrorBehavior behaviour, _ZrExecutableCollection* collection,
                                         const ZrLockSpec* lock, const ZrWatchSpec* watch)
    : ZrShellCollectionOperation(behaviour, collection, lock, watch),
      buffers_(new (std::nothrow) ZrPCBufCollection(Reserved(collection))),
      buffersPtr_(buffers_.get()) {}

int ZrShellGetOperation::StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) {
  results = kResults;
  arguments = kArguments;
  return 0;
}

// Gives null both for a missing collection and for one that is not indexed, so callers need only
// one test.
_ZrIndexedExecutableCollection* ZrShellGetOperation::Indexed() const {
  return dynamic_cast<_ZrIndexedExecutableCollection*>(collection_);
}

// Begins section 11 and leaves it open on every return; RefreshPostCall ends it. Elements whose
// pre-call code is already negative keep their codes and do not affect the result.
int ZrShellGetOperation::PreBindingCall(ZrDatabaseShell* shell) {
  shell->Synchronize(zrsync::kSection11, ZrBegin, OpName());
  if (collection_ == nullptr) return 0;
  int result = 0;
  for (uint32_t i = 0; i < collection_->GetCount(); ++i) {
    _ZrExecutableReference* element = collection_->ExecElement(i);
    if (element->GetPreErrCode() < 0) continue;
    const bool bound = element->GetHolder() != nullptr && element->GetHolder()->GetZrObjectPtr() != nullptr;
    const int code = bound ? 0 : ERR_ZR_OBJECT_POINTER_NEEDED;
    element->SetErrCode(code);
    // The loop goes on after a failure so that each remaining element still gets its own code.
    // With three elements and the second unbound, the codes are 0, ERR_ZR_OBJECT_POINTER_NEEDED
    // and 0, and the result is ERR_ZR_APPLY under ZrStopOnError, otherwise WRN_ZR_APPLY.
    if (code == 0 || result == ERR_ZR_APPLY) continue;
    result = behaviour_ == ZrStopOnError ? ERR_ZR_APPLY : WRN_ZR_APPLY;
  }
  return result;
}

// Matches fetched buffers to elements by object id, loads each match through the overload below,
// then empties the buffers. A negative result returns at once, with buffers and element codes
// untouched.
int ZrShellGetOperation::PostBindingCall(int result, ZrDatabaseShell* shell) {
  // 1.
  if (result < 0) return result;
  _ZrIndexedExecutableCollection* indexed = Indexed();
  if (indexed == nullptr || buffers_ == nullptr) return result;
  // 2.
  indexed->ReIndex(0);
  bool marked = false;
  for (uint32_t b = 0; b < buffers_->GetCount(); ++b) {
    ZrBufInfo* info = buffers_->At(b);
    if (info == nullptr) continue;
    _ZrExecutableReference* claimed = nullptr;
    // The first element with the buffer's id claims it and ends the search. A later element with
    // the same id is not loaded again for this buffer.
    for (uint32_t i = 0; i < indexed->GetCount() && claimed == nullptr; ++i) {
      _ZrExecutableReference* element = indexed->ExecElement(i);
      ZrRef ref;
      if (element->GetHolder() != nullptr && element->GetHolder()->GetZrRef(ref) == 0 && ref.id == info->objectId)
        claimed = element;
    }
    if (claimed == nullptr) {
      info->Hold();
      continue;
    }
    // The element's present code goes in, so an element that already failed is not loaded and
    // keeps its error. The outcome is stored both in the index entry and on the element, because
    // step 3 reads it back from the index.
    const int code = PostBindingCall(claimed->GetErrCode(), shell, claimed);
    int* recorded = nullptr;
    if (indexed->FindByReference(claimed, &recorded) != nullptr && recorded != nullptr) *recorded = code;
    claimed->SetErrCode(code);
    // Only a clean result can be turned into a warning here. If the call already came back with a
    // positive code, that code is returned as it is and step 3 is skipped.
    if (code != 0 && result == 0) marked = true;
  }
  if (ZrTransactionResource* resource = collection_->GetResource()) {
    buffers_->Clear(resource);
  } else {
    buffers_->FastClear();
  }
  if (!marked) return result;
  // 3.
  for (uint32_t i = 0; i < indexed->GetCount(); ++i) {
    _ZrExecutableReference* element = indexed->ExecElement(i);
    int* recorded = nullptr;
    if (indexed->FindByReference(element, &recorded) != nullptr && recorded != nullptr) {
      element->SetErrCode(*recorded);
    } else if (element->GetPreErrCode() >= 0) {
      ZARN_assert("reference->GetPreErrCode() < 0", "src\\zrgetop", 257);
    }
  }
  return WRN_ZR_APPLY;
}

int ZrShellGetOperation::PostBindingCall(int code, ZrDatabaseShell* shell, _ZrExecutableReference* reference) {
  if (code < 0) return code;
  ZrBase* base = shell->GetBase();
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  ZrMgr* manager = admin != nullptr ? admin->GetZrMgr() : nullptr;
  ZrRef ref;
  if (manager == nullptr || reference->GetHolder() == nullptr || reference->GetHolder()->GetZrRef(ref) != 0)
    return code;
  ZrObjectSpace& space = manager->GetObjectSpace(collection_->GetResource());
  space.Lock();
  ZrPtr2SurrTuple* tuple = nullptr;
  int found = 0;
  space.nts_IsInList(ref.id, tuple, found);
  ZrObject* object = found != 0 && tuple != nullptr ? tuple->object : nullptr;
  if (object == nullptr) {
    space.Unlock();
    return code;
  }
  if (object != reference->GetHolder()->GetZrObjectPtr())
    ZARN_assert("pObj == peref->GetZrObjectPtr()", "src\\zrgetop", 168);
  const int loaded = manager->GetObject(collection_->GetResource(), &object, &tuple, nullptr, ref, base, nullptr,
                                        nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
  if (object != reference->GetHolder()->GetZrObjectPtr())
    ZARN_assert("pObj == peref->GetZrObjectPtr()", "src\\zrgetop", 184);
  space.Unlock();
  return loaded;
}

// Begins the reader section before section 11; RefreshPostCall ends them in the opposite order.
// Section 11 begins on both paths, since PreBindingCall does it itself when binding is wanted. A
// binding error returns before any watch callback is registered.
int ZrShellGetOperation::RefreshPreCall(ZrDatabaseShell* shell, bool bind) {
  Evaluate(shell);
  shell->Synchronize(zrsync::kReader, ZrBegin, OpName());
  int binding = 0;
  if (bind) {
    binding = PreBindingCall(shell);
    if (binding < 0) return binding;
  } else {
    shell->Synchronize(zrsync::kSection11, ZrBegin, OpName());
  }
  const int registered = ZrManageWatchCallbacks(shell, this, behaviour_, 0);
  // A binding warning survives a successful registration, but a registration error replaces it.
  // With no binding warning, the registration's own code is returned.
  return binding != 0 && registered >= 0 ? binding : registered;
}

int ZrShellGetOperation::RefreshPostCall(ZrDatabaseShell* shell) {
  // When the pre-call succeeded but the operation failed, the watch callbacks are handled again
  // with a last argument of 1 instead of the 0 used in RefreshPreCall. This happens before the
  // sections are ended.
  if (result_ < 0 && preCallResult_ >= 0) ZrManageWatchCallbacks(shell, this, 0, 1);
  auto* indexed = Indexed();
  const int answer = indexed != nullptr ? shell->GetOpPostBindingCall(indexed, result_, this) : result_;
  shell->Synchronize(zrsync::kSection11, ZrEnd, "Refresh");
  shell->Synchronize(zrsync::kReader, ZrEnd, "Refresh");
  return answer;
}

// ---- Refresh

ZrShellRefreshOperation::ZrShellRefreshOperation(ZrErrorBehavior behaviour, _ZrExecutableCollection* collection,
                                                 const ZrLockSpec* lock, const ZrWatchSpec* watch)
    : ZrShellGetOperation(behaviour, collection, lock, watch) {
  refresh_ = 1;
  refreshFlag_ = 1L;
}

// Only version 0 can be cloned; other versions, and a failed allocation, give null. The clone
// shares the collection, lock and watch pointers but allocates buffers of its own.
ZrShellOperation* ZrShellRefreshOperation::Clone(unsigned short version) {
  return version == 0 ? new (std::nothrow) ZrShellRefreshOperation(behaviour_, collection_, lock_, watch_) : nullptr;
}

int ZrShellRefreshOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  auto* indexed = Indexed();
  if (database == nullptr || indexed == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return database->GetObjectBuffer(indexed, lock_, watch_, behaviour_, buffers_.get(), 0);
}

// ---- Fail-over refresh

ZrShellFailoverRefreshOperation::ZrShellFailoverRefreshOperation(ZrErrorBehavior behaviour,
                                                                 _ZrExecutableCollection* collection,
                                                                 const ZrLockSpec* lock, const ZrWatchSpec* watch,
                                                                 unsigned short refresh)
    : ZrShellGetOperation(behaviour, collection, lock, watch) {
  // Reduces any nonzero value to 1, because Execute compares the wire flag with exactly 1. A
  // refresh of 7 is stored as 1 and sent as 1L.
  refresh_ = refresh != 0 ? 1 : 0;
  refreshFlag_ = static_cast<long>(refresh_);
}

ZrShellOperation* ZrShellFailoverRefreshOperation::Clone(unsigned short version) {
  return version == 0
             ? new (std::nothrow) ZrShellFailoverRefreshOperation(behaviour_, collection_, lock_, watch_, refresh_)
             : nullptr;
}

int ZrShellFailoverRefreshOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                 const ZrStreamDesc* const*& arguments) {
  results = kResults;
  arguments = kFailoverArguments;
  return 0;
}

// Without refresh the binding check is skipped, so elements with no object pointer are not marked
// as errors; the sections and the watch registration still take place.
int ZrShellFailoverRefreshOperation::PreCall(ZrDatabaseShell* shell) { return RefreshPreCall(shell, refresh_ != 0); }

int ZrShellFailoverRefreshOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  auto* indexed = Indexed();
  if (database == nullptr || indexed == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The flag as it arrived on the wire.
  const bool refresh = refreshFlag_ == 1L;
  // The last argument is 5 with refresh and 4 without, where the plain refresh passes 0.
  return database->GetObjectBuffer(indexed, lock_, watch_, behaviour_, buffers_.get(), refresh ? 5 : 4);
}
