// Executable collections and batch operations: the public handles, the
// pre and post hook rounds around a batch, and the operations, each of
// which runs as one shell operation on the base's database shell; also
// the seal verification of reference and seal pairs.
#include "zrexcoll.h"

#include <new>

#include "zradmin.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrdbshell.h"
#include "zrerrcodes.h"
#include "zrgetop.h"
#include "zridxmop.h"
#include "zrobjcodes.h"
#include "zrobject.h"
#include "zrsealop.h"
#include "zrsealvfy.h"
#include "zrsessioncodes.h"
#include "zrshcollop.h"

// ---- Public handles

ZrExecutableCollection::ZrExecutableCollection(ZrBase* base, ZrTransaction* transaction)
    : body_(new _ZrIndexedExecutableCollection(base, transaction)) {
  // Gives the body its way back to this handle; the destructor has to undo it.
  body_->SetAPIObj(this);
}

// Handles are not meant to be copied: the body has one owner, and sharing it would delete it
// twice. A copy gets no body and raises an assertion.
ZrExecutableCollection::ZrExecutableCollection(const ZrExecutableCollection&) : body_(nullptr) {
  ZARN_assert("0", "src\\zrexcoll", 0);
}
ZrExecutableCollection& ZrExecutableCollection::operator=(const ZrExecutableCollection&) {
  ZARN_assert("0", "src\\zrexcoll", 0);
  return *this;
}

ZrExecutableCollection::~ZrExecutableCollection() {
  if (body_ != nullptr) {
    // The link is cut on both sides before the delete, so that nothing running in the body's
    // destructor can reach a handle that is itself being destroyed.
    _ZrExecutableCollection* body = body_;
    body_ = nullptr;
    body->ClearAPIObj();
    delete body;
  }
}

int ZrExecutableCollection::Add(const ZrRef& ref) { return body_->Add(ref); }

ZrExecutableCollectionIterator::ZrExecutableCollectionIterator(const ZrExecutableCollection& collection)
    : body_(new _ZrExecutableCollectionIterator(collection.GetBody())) {
  body_->SetAPIObj(this);
}

ZrExecutableCollectionIterator::ZrExecutableCollectionIterator(const ZrExecutableCollectionIterator&)
    : body_(nullptr) {
  ZARN_assert("0", "src\\zrexcoll", 0);
}
ZrExecutableCollectionIterator& ZrExecutableCollectionIterator::operator=(const ZrExecutableCollectionIterator&) {
  ZARN_assert("0", "src\\zrexcoll", 0);
  return *this;
}

ZrExecutableCollectionIterator::~ZrExecutableCollectionIterator() {
  if (body_ != nullptr) {
    _ZrExecutableCollectionIterator* body = body_;
    body_ = nullptr;
    body->ClearAPIObj();
    delete body;
  }
}

// Null when the iterator stands on no element. The reference returned is the element's public
// handle, not a copy.
const ZrReference* ZrExecutableCollectionIterator::CurrentReference() const {
  _ZrExecutableReference* element = body_->CurrentExecutableReference();
  return element != nullptr ? element->GetAPIObj() : nullptr;
}

// Moves first and reads afterwards. At the end the reference is null and `code` keeps the value
// the caller had in it, so the return value must be checked before the code is used. `callResult`
// is set to null in either case.
int ZrExecutableCollectionIterator::Next(const ZrReference*& reference, int& code, void*& callResult) {
  callResult = nullptr;
  reference = nullptr;
  if (body_->Advance() != 0) return ERR_ZR_NOT_ALLOWED;
  _ZrExecutableReference* element = body_->CurrentExecutableReference();
  reference = element->GetAPIObj();
  code = element->GetErrCode();
  return 0;
}

// ---- Operations

int ZrOperation::ExecuteCheckParameter(ZrExecutableCollection* collection) const {
  // Errors kept from construction surface here, since constructors cannot return them: first the
  // collection's, then the operation's own, such as a lock request that could not be copied.
  if (collection == nullptr || collection->GetBody() == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (collection->GetCtrErr() != 0) return collection->GetCtrErr();
  return ctrErr_;
}

// Runs the pre hook of each object and gathers one result for the batch. Say the hook of the
// second of three elements returns -5. With ZrStopOnError the batch result is ERR_ZR_APPLY and the
// third element gets ERR_ZR_EARLIER_ERROR without its hook being called. Otherwise the result is
// WRN_ZR_APPLY and the third hook runs too.
int ZrOperation::ExecutePreCalls(ZrExecutableCollection* collection) {
  _ZrExecutableCollection* body = collection->GetBody();
  int result = 0;
  for (uint32_t i = 0; i < body->GetCount(); ++i) {
    _ZrExecutableReference* element = body->ExecElement(i);
    // A collection can be executed more than once, so the element's state from an earlier batch
    // has to go before new codes are stored.
    element->Reset();
    if (result < 0) {
      element->SetPreErrCode(ERR_ZR_EARLIER_ERROR);
      element->SetErrCode(ERR_ZR_EARLIER_ERROR);
      continue;
    }
    ZrObject* object = element->GetHolder() != nullptr ? element->GetHolder()->GetZrObjectPtr() : nullptr;
    // Without an object in memory there is nobody to call. The element stays in the batch and does
    // not count as a failure.
    if (object == nullptr) continue;
    const int pre = PreCall(object, &element->Context());
    element->SetPreErrCode(pre);
    element->SetErrCode(pre);
    // Any code other than 0 counts, so a positive one from a hook also stops a batch that runs
    // with ZrStopOnError.
    if (pre != 0) result = behaviour_ == ZrStopOnError ? ERR_ZR_APPLY : WRN_ZR_APPLY;
  }
  return result;
}

// Settles the final code of each element and then calls its post hook. It runs after a failed pre
// round as well, because objects whose pre hook succeeded still have to be told the outcome.
void ZrOperation::ExecutePostCalls(ZrExecutableCollection* collection, int result) {
  _ZrExecutableCollection* body = collection->GetBody();
  for (uint32_t i = 0; i < body->GetCount(); ++i) {
    _ZrExecutableReference* element = body->ExecElement(i);
    // A negative pre code means that the hook refused or was never reached, so there is nothing to
    // conclude for this element.
    if (element->GetPreErrCode() < 0) continue;
    if (result == ERR_ZR_APPLY) {
      // The batch as a whole failed, so an element without an error of its own must not report
      // success. An error of its own is kept, as it tells more.
      if (element->GetErrCode() >= 0) element->SetErrCode(ERR_ZR_EARLIER_ERROR);
    } else if (element->GetPreErrCode() > 0 && element->GetErrCode() >= 0) {
      // A warning from the pre hook outlives a successful shell run: pre code 3 and element code 0
      // give 3, while an element code of -7 stays -7.
      element->SetErrCode(element->GetPreErrCode());
    }
    // Looked up again and not remembered from the pre round, because the shell operation has run
    // in between and the object in memory may have changed.
    ZrObject* object = element->GetHolder() != nullptr ? element->GetHolder()->GetZrObjectPtr() : nullptr;
    if (object != nullptr) {
      PostCall(object, element->GetErrCode(), element->Context());
      // The post hook has had its context by now; clearing it keeps a used pointer from being
      // passed on again.
      element->Context() = nullptr;
    }
  }
}

// The answer for an operation that does not override this step. Run treats it like any other shell
// error, so the post hooks are still called.
int ZrOperation::RunShell(ZrDatabaseShell*, _ZrExecutableCollection*) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrOperation::Run(ZrExecutableCollection* collection, bool noRollback) {
  const int checked = ExecuteCheckParameter(collection);
  if (checked != 0) return checked;
  // Stopping on the first error is not accepted together with a run without rollback. The refusal
  // comes before any hook has been called.
  if (noRollback && behaviour_ == ZrStopOnError) return ERR_ZR_NO_ROLLBACK;
  ZrDatabaseShell* shell = nullptr;
  // The shell is fetched before the pre round, so that failing to get one cannot leave objects
  // with a pre hook called and no post hook to match.
  const int got = collection->GetBody()->GetDatabaseShell(shell);
  if (got != 0) return got;
  const int pre = ExecutePreCalls(collection);
  int result = pre;
  // Warnings let the batch go on; only a negative pre result skips the shell.
  if (pre >= 0) {
    result = RunShell(shell, collection->GetBody());
    // A warning from the pre round replaces a successful shell result, but never hides a shell
    // error.
    if (result >= 0 && pre != 0) result = pre;
  }
  ExecutePostCalls(collection, result);
  return result;
}

namespace {

// A request pointer has three states: null, the marker -1 for none, and a real request. The marker
// is no address, so it must be told apart before anything is dereferenced, copied or deleted.
bool IsNone(const void* request) { return request == reinterpret_cast<const void*>(-1); }

// Copies a real request, so the operation does not depend on how long the caller keeps its own;
// null and the marker pass through as they are. `error` is written only on failure, so a second
// call cannot wipe out the error of the first.
template <typename Request>
const Request* CopyRequest(const Request* request, int& error) {
  if (request == nullptr || IsNone(request)) return request;
  const Request* copy = new (std::nothrow) Request(*request);
  if (copy == nullptr) error = ERR_ZR_OUT_OF_MEMORY;
  return copy;
}

// The counterpart of CopyRequest: it deletes just what that function allocated.
template <typename Request>
void FreeRequest(const Request* request) {
  if (request != nullptr && !IsNone(request)) delete request;
}

}  // namespace

ZrLockWatchBaseOperation::ZrLockWatchBaseOperation(const ZrLockSpec* lock, const ZrWatchSpec* watch,
                                                   ZrErrorBehavior behaviour)
    : ZrOperation(behaviour) {
  // A failed copy leaves null, which would read like a request not given. The error kept in
  // `ctrErr_` prevents that mix-up, as Run returns it before any hook is called.
  lock_ = CopyRequest(lock, ctrErr_);
  watch_ = CopyRequest(watch, ctrErr_);
}

ZrLockWatchBaseOperation::~ZrLockWatchBaseOperation() {
  FreeRequest(lock_);
  FreeRequest(watch_);
}

int ZrLockOperation::PreCall(ZrObject* object, void** context) { return object->PreLock(lock_, watch_, context); }
void ZrLockOperation::PostCall(ZrObject* object, int result, void* context) {
  object->PostLock(result, lock_, watch_, context);
}
int ZrLockOperation::RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection) {
  ZrShellLockWatchOperation operation(behaviour_, collection, lock_, watch_);
  return shell->ExecuteOperation(&operation);
}

int ZrWatchOperation::PreCall(ZrObject* object, void** context) { return object->PreWatch(watch_, context); }
void ZrWatchOperation::PostCall(ZrObject* object, int result, void* context) {
  object->PostWatch(result, watch_, context);
}

int ZrUnlockOperation::PreCall(ZrObject* object, void** context) {
  return object->PreUnlock(lock_, watch_, context);
}
void ZrUnlockOperation::PostCall(ZrObject* object, int result, void* context) {
  object->PostUnlock(result, lock_, watch_, context);
}
int ZrUnlockOperation::RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection) {
  ZrShellUnLockWatchOperation operation(behaviour_, collection, lock_, watch_);
  return shell->ExecuteOperation(&operation);
}

int ZrUnsetWatchOperation::PreCall(ZrObject* object, void** context) {
  return object->PreUnsetWatch(watch_, context);
}
void ZrUnsetWatchOperation::PostCall(ZrObject* object, int result, void* context) {
  object->PostUnsetWatch(result, watch_, context);
}

int ZrRefreshOperation::PreCall(ZrObject* object, void** context) {
  return object->PreRefresh(lock_, watch_, context);
}
void ZrRefreshOperation::PostCall(ZrObject* object, int result, void* context) {
  object->PostRefresh(result, lock_, watch_, context);
}

int ZrFailoverRefreshOperation::PreCall(ZrObject* object, void** context) {
  if (remember_ != 0) {
    const int remembered = object->Remember();
    if (remembered < 0) return remembered;
  }
  const int hook = object->PreRefresh(lock_, watch_, context);
  // A refused element gets no post-call: its link goes back here.
  if (hook < 0 && remember_ != 0)
    object->Forget(reinterpret_cast<const ZrLockSpec*>(-1), reinterpret_cast<const ZrWatchSpec*>(-1));
  return hook;
}
void ZrFailoverRefreshOperation::PostCall(ZrObject* object, int result, void* context) {
  object->PostRefresh(result, lock_, watch_, context);
  if (remember_ != 0) object->Forget(reinterpret_cast<const ZrLockSpec*>(-1), reinterpret_cast<const ZrWatchSpec*>(-1));
}

int ZrDeleteOperation::PreCall(ZrObject* object, void** context) {
  return object->PreDelete(depth_, lock_, watch_, context);
}
void ZrDeleteOperation::PostCall(ZrObject* object, int result, void* context) {
  object->PostDelete(result, depth_, lock_, watch_, context);
}

// A missing member is reported through the pre code of the element, so it follows the same stop or
// continue rule as a refusing hook.
int ZrIndexMemberOperation::PreCall(ZrObject* object, void** context) {
  return member_ != nullptr ? object->PreIndexMember(*member_, parameters_, context) : ERR_ZR_INVALID_PARAMETER;
}
void ZrIndexMemberOperation::PostCall(ZrObject* object, int result, void* context) {
  // The member is passed by reference, so the pointer must be tested here too before it is
  // dereferenced.
  if (member_ != nullptr) object->PostIndexMember(result, *member_, parameters_, context);
}

int ZrUnIndexMemberOperation::PreCall(ZrObject* object, void** context) {
  return member_ != nullptr ? object->PreUnIndexMember(*member_, parameters_, context) : ERR_ZR_INVALID_PARAMETER;
}
void ZrUnIndexMemberOperation::PostCall(ZrObject* object, int result, void* context) {
  if (member_ != nullptr) object->PostUnIndexMember(result, *member_, parameters_, context);
}

int ZrRefreshOperation::RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection) {
  ZrShellRefreshOperation operation(behaviour_, collection, lock_, watch_);
  return shell->ExecuteOperation(&operation);
}

int ZrFailoverRefreshOperation::RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection) {
  ZrShellFailoverRefreshOperation operation(behaviour_, collection, lock_, watch_, remember_);
  return shell->ExecuteOperation(&operation);
}

int ZrPreLoadOperation::RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection) {
  ZrShellPreLoadOperation operation(behaviour_, collection, lock_, watch_, pattern_, force_);
  return shell->ExecuteOperation(&operation);
}

int ZrDeleteOperation::RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection) {
  ZrShellDeleteOperation operation(behaviour_, collection, lock_, watch_, depth_);
  return shell->ExecuteOperation(&operation);
}

// The public collection's body is an indexed one.
int ZrIndexMemberOperation::RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection) {
  // The shell operation needs the indexed form, but this method is handed the base type. A body of
  // another kind gives an error as the shell result, and Run still completes the post round.
  auto* indexed = dynamic_cast<_ZrIndexedExecutableCollection*>(collection);
  if (indexed == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrShellIndexMemberOperation operation(behaviour_, indexed, member_, parameters_);
  return shell->ExecuteOperation(&operation);
}

int ZrUnIndexMemberOperation::RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection) {
  // The same conversion as for indexing, with the same answer when the body is not an indexed one.
  auto* indexed = dynamic_cast<_ZrIndexedExecutableCollection*>(collection);
  if (indexed == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrShellUnIndexMemberOperation operation(behaviour_, indexed, member_, parameters_);
  return shell->ExecuteOperation(&operation);
}

// ---- Seal verification

struct ZrVerifySealOperation::Data {
  ZrSealVerifyDataList entries;
  // The two locks hold meaningful values only while their flags below are set.
  ZrLockSpec writeLock;
  ZrLockSpec readLock;
  bool hasWriteLock = false;
  bool hasReadLock = false;
  std::unique_ptr<ZrIntList> results;  // made by Execute
};

// The first argument is not used. Entries are checked independently of each other, hence
// ZrContinueOnError as the behaviour.
ZrVerifySealOperation::ZrVerifySealOperation(unsigned long, const ZrLockSpec* writeLock, const ZrLockSpec* readLock)
    : ZrOperation(ZrContinueOnError), data_(new (std::nothrow) Data) {
  // The object exists even without its data, so each method that needs the data tests for it
  // again.
  if (data_ == nullptr) {
    ctrErr_ = ERR_ZR_OUT_OF_MEMORY;
    return;
  }
  // Null and the marker -1 both leave the flag false, and Execute then passes null for this lock.
  if (writeLock != nullptr && !IsNone(writeLock)) {
    data_->writeLock = *writeLock;
    data_->hasWriteLock = true;
  }
  if (readLock != nullptr && !IsNone(readLock)) {
    data_->readLock = *readLock;
    data_->hasReadLock = true;
  }
}

ZrVerifySealOperation::~ZrVerifySealOperation() = default;

int ZrVerifySealOperation::Add(const ZrRef& ref, const ZrSeal& seal, unsigned short flags) {
  // Bit 0x2 excludes both 0x1 and 0x4, while those two may go together: 0x3, 0x6 and 0x7 are
  // refused, 0x1, 0x2, 0x4 and 0x5 pass. Higher bits are not tested.
  if ((flags & 0x3) == 0x3 || (flags & 0x6) == 0x6) return ERR_ZR_INVALID_PARAMETER;
  if (data_ == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  ZrSealVerifyData entry;
  entry.ref = ref;
  entry.seal = seal;
  entry.flags = flags;
  return data_->entries.Append(entry);
}

unsigned long ZrVerifySealOperation::GetNum() const { return data_ != nullptr ? data_->entries.GetCount() : 0; }

// The three outputs are written only when the entry exists; otherwise they keep the caller's
// values.
int ZrVerifySealOperation::GetEntry(unsigned long index, ZrRef& ref, ZrSeal& seal, unsigned short& flags) const {
  const ZrSealVerifyData* entry = data_ != nullptr ? data_->entries.At(static_cast<uint32_t>(index)) : nullptr;
  if (entry == nullptr) return ERR_ZR_NOT_ALLOWED;
  ref = entry->ref;
  seal = entry->seal;
  flags = entry->flags;
  return 0;
}

int ZrVerifySealOperation::Execute(ZrBase* base) {
  if (base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  base_ = base;
  // The cast picks the overload for collections; a bare null pointer would fit both overloads and
  // not compile.
  return Execute(static_cast<ZrExecutableCollection*>(nullptr));
}

// This operation works on its own entries, so a collection is refused. The base must have been set
// by the overload above, which is the way in.
int ZrVerifySealOperation::Execute(ZrExecutableCollection* collection) {
  if (collection != nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (data_ == nullptr || base_ == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  if (base_->GetState() != ZrBaseOpened) return ERR_ZR_NOT_OPEN;
  ZrAdmin* admin = base_->GetAdmin();
  ZrDatabaseShell* shell = admin != nullptr ? admin->GetDatabaseShell() : nullptr;
  // With no entries the call succeeds without making a result list, so there is nothing new for
  // GetResult to read.
  if (data_->entries.GetCount() == 0 || shell == nullptr) return 0;
  // A fresh list for each run, which also frees that of the run before, so results of two runs
  // cannot mix.
  data_->results.reset(new (std::nothrow) ZrIntList);
  if (data_->results == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  // The operation works on pointers into this object's data, so the object has to stay alive and
  // unchanged during the call.
  ZrShellVerifySealOperation operation(&data_->entries, data_->hasWriteLock ? &data_->writeLock : nullptr,
                                       data_->hasReadLock ? &data_->readLock : nullptr, data_->results.get());
  return shell->ExecuteOperation(&operation);
}

int ZrVerifySealOperation::GetResult(unsigned long index, int& result) const {
  // The index is checked against the results and not the entries, since a run that ended early may
  // have left fewer of them. The error goes into `result` too, so a caller that looks only there
  // does not take a missing result for success.
  if (data_ == nullptr || data_->results == nullptr || index >= data_->results->GetCount()) {
    result = ERR_ZR_EARLIER_ERROR;
    return ERR_ZR_EARLIER_ERROR;
  }
  result = data_->results->At(static_cast<uint32_t>(index));
  return 0;
}
