// The object operations of a reference collection: their parameter tables
// (built when the library is loaded, so that no first use races), the
// locks and watch registrations of PreCall and PostCall, execution on the
// database shell and the registrations. The factories build an operation
// over an empty collection of the database shell's base with default lock
// and watch requests and the error behaviour of bit 28 of the code.
#include "zrshcollop.h"

#include <memory>
#include <new>

#include "zrbase.h"
#include "zrdbshell.h"
#include "zrerrcodes.h"
#include "zrobjcodes.h"
#include "zrrefer.h"
#include "zrroot.h"
#include "zrshellcodes.h"
#include "zrshopreg.h"
#include "zrshopserve.h"
#include "zrtypemgr.h"
#include "zrtrares.h"

namespace {

using Op = ZrShellCollectionOperation;

const ZrStreamDesc kRefCol = ZR_STREAM_DESC(Op, collection_, zrstream::kReferenceCollection | zrstream::kPointer,
                                            "ref_col");
// The same member and kind as kRefCol under another name; the preload table uses this one.
const ZrStreamDesc kRefs = ZR_STREAM_DESC(Op, collection_, zrstream::kReferenceCollection | zrstream::kPointer,
                                          "refs");
const ZrStreamDesc kLock = ZR_STREAM_DESC(Op, lock_, zrstream::kLockSpec | zrstream::kPointer, "ls");
const ZrStreamDesc kWatch = ZR_STREAM_DESC(Op, watch_, zrstream::kWatchSpec | zrstream::kPointer, "ws");
const ZrStreamDesc kResCol = ZR_STREAM_DESC(Op, collection_, zrstream::kCollectionResult | zrstream::kPointer,
                                            "res_col");
// The depth is held by value, so its kind has no pointer bit, unlike the locks and the collection.
const ZrStreamDesc kDepth = ZR_STREAM_DESC(ZrShellDeleteOperation, depth_, zrstream::kDepthMode, "depth");
const ZrStreamDesc kPattern = ZR_STREAM_DESC(ZrShellPreLoadOperation, pattern_,
                                             kZrTypeString | zrstream::kPointer, "pattern");
// Describes forceFlag_ and not force_: the value read from a request lands in the flag, and
// Execute brings the two together.
const ZrStreamDesc kForce = ZR_STREAM_DESC(ZrShellPreLoadOperation, forceFlag_, kZrTypeBoolean, "force");
const ZrStreamDesc kBuffers = ZR_STREAM_DESC(ZrShellPreLoadOperation, buffersPtr_,
                                             zrstream::kBufCollectionRead | zrstream::kPointer, "buffers");

const ZrStreamDesc* const kArguments[] = {&kRefCol, &kLock, &kWatch, nullptr};
const ZrStreamDesc* const kResults[] = {&kResCol, nullptr};
// The derived operations repeat the common arguments and add their own at the end. Both ends of a
// connection use these tables, so an entry that is moved or inserted changes the format of the
// request.
const ZrStreamDesc* const kDeleteArguments[] = {&kRefCol, &kLock, &kWatch, &kDepth, nullptr};
const ZrStreamDesc* const kPreLoadArguments[] = {&kRefs, &kLock, &kWatch, &kPattern, &kForce, nullptr};
const ZrStreamDesc* const kPreLoadResults[] = {&kResCol, &kBuffers, nullptr};

ZrBase* BaseOf(ZrDatabaseShell* database) { return database != nullptr ? database->GetBase() : nullptr; }

// The argument objects a factory makes.
template <typename Collection>
struct Owned {
  // The base may be null when the callback has no database; BaseOf passes that on instead of
  // failing.
  explicit Owned(ZrDatabaseShell* database) : collection(BaseOf(database), nullptr) {}
  Collection collection;
  ZrLockSpec lock;
  ZrWatchSpec watch;
  // Used by the preload factory alone; the other operations leave it empty.
  ZrString pattern;
};

template <typename Operation, typename Collection = _ZrExecutableCollection>
int CollectionCallback(unsigned long code, ZrServerAdminShell* server, ZrDatabaseShell* database,
                       ZrJobAdapter& request, ZrJobAdapter& reply, ZrShellOperation** slot) {
  // Serves the operations whose constructors take just the behaviour, collection, lock and watch.
  // The casts give the tuple the exact pointer types of those constructors, also when Collection
  // is a derived class.
  return zrserve::Serve<Operation>(
      server, database, request, reply, slot,
      [&] { return std::unique_ptr<Owned<Collection>>(new (std::nothrow) Owned<Collection>(database)); },
      [&](Owned<Collection>& owned) {
        return std::make_tuple(zrserve::BehaviourOf(code), static_cast<_ZrExecutableCollection*>(&owned.collection),
                               static_cast<const ZrLockSpec*>(&owned.lock),
                               static_cast<const ZrWatchSpec*>(&owned.watch));
      });
}

int DeleteCallback(unsigned long code, ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request,
                   ZrJobAdapter& reply, ZrShellOperation** slot) {
  using O = Owned<_ZrExecutableCollection>;
  // Delete needs a callback of its own for the fifth constructor argument. DEEP is only the
  // starting value; the depth is among the streamed arguments.
  return zrserve::Serve<ZrShellDeleteOperation>(
      server, database, request, reply, slot, [&] { return std::unique_ptr<O>(new (std::nothrow) O(database)); },
      [&](O& owned) {
        return std::make_tuple(zrserve::BehaviourOf(code), static_cast<_ZrExecutableCollection*>(&owned.collection),
                               static_cast<const ZrLockSpec*>(&owned.lock),
                               static_cast<const ZrWatchSpec*>(&owned.watch), DEEP);
      });
}

int PreLoadCallback(unsigned long code, ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request,
                    ZrJobAdapter& reply, ZrShellOperation** slot) {
  using O = Owned<_ZrIndexedExecutableCollection>;
  // The collection made here is the indexed kind, because Execute of the preload casts to it and
  // refuses a plain one. The force argument starts at 0, so on this side the streamed flag
  // decides.
  return zrserve::Serve<ZrShellPreLoadOperation>(
      server, database, request, reply, slot, [&] { return std::unique_ptr<O>(new (std::nothrow) O(database)); },
      [&](O& owned) {
        return std::make_tuple(zrserve::BehaviourOf(code), static_cast<_ZrExecutableCollection*>(&owned.collection),
                               static_cast<const ZrLockSpec*>(&owned.lock),
                               static_cast<const ZrWatchSpec*>(&owned.watch),
                               static_cast<const ZrString*>(&owned.pattern), static_cast<unsigned short>(0));
      });
}

// Constructed at load time. A new operation of this family needs a line here, or its code has no
// callback.
ZrShellOperationReg lockWatch(ZrShellLockWatchOperation::kCode, CollectionCallback<ZrShellLockWatchOperation>);
ZrShellOperationReg unlockWatch(ZrShellUnLockWatchOperation::kCode, CollectionCallback<ZrShellUnLockWatchOperation>);
ZrShellOperationReg deleteOp(ZrShellDeleteOperation::kCode, DeleteCallback);
ZrShellOperationReg preLoad(ZrShellPreLoadOperation::kCode, PreLoadCallback);

// A batch transaction runs on the resource: the batch kind, or a shadow
// resource inside its batch.
bool RunsBatch(ZrTransactionResource* resource) {
  return resource != nullptr &&
         (resource->GetKind() == ZrTransactionResource::kBatch || resource->IsInShadowBatch() != 0);
}

bool Usable(_ZrExecutableReference* element) {
  // An element takes part if it has not failed before or during the call and was not skipped by a
  // hook. Other warnings do not exclude it.
  return element->GetPreErrCode() >= 0 && element->GetPreErrCode() != WRN_ZR_HOOK_SKIP && element->GetErrCode() >= 0;
}

}  // namespace

// ---- The lock for modifications

void ZrModificationLock::Begin(ZrDatabaseShell* shell, _ZrExecutableCollection* collection, const char* name) {
  ZrBase* base = shell->GetBase();
  ZrRoot* root = ZrBase::ZARN();
  // Decides between a shared and an exclusive lock. Only a remote base with a client concurrency
  // level above 4 shares: level 5 takes the reader lock, level 4 the writer lock, and a base that
  // is not remote takes the writer lock at any level.
  const bool shared = base != nullptr && base->GetCommMode() == ZrCommRemote && root != nullptr &&
                      root->GetClientConcurrencyLevel() > 4;
  mask_ = shared ? zrsync::kReader : zrsync::kWriter;
  shell->Synchronize(mask_, ZrBegin, name);
  // With only the reader lock, other threads may be in the shell at the same time, so the
  // transaction resource is guarded by its own critical section. Under the writer lock this is not
  // needed. The pointer is kept so that End leaves the very section that was entered.
  resource_ = shared && collection != nullptr ? collection->GetResource() : nullptr;
  if (resource_ != nullptr) resource_->BeginCriticalSection();
}

void ZrModificationLock::End(ZrDatabaseShell* shell, const char* name) {
  // Released in the reverse order of Begin, the resource first and the shell last.
  if (resource_ != nullptr) resource_->EndCriticalSection();
  resource_ = nullptr;
  // A mask of 0 marks a lock that is not held. Resetting it below makes a repeated End harmless
  // and leaves the object ready for the next Begin.
  if (mask_ != 0) shell->Synchronize(mask_, ZrEnd, name);
  mask_ = 0;
}

// ---- The collection operation

unsigned long ZrShellCollectionOperation::OpCode() {
  // The behaviour has no entry in the argument tables and travels only as this bit, which the
  // callbacks read back with BehaviourOf.
  return BaseCode() | (behaviour_ != 0 ? zropcode::kStopOnError : 0);
}

int ZrShellCollectionOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                            const ZrStreamDesc* const*& arguments) {
  results = kResults;
  arguments = kArguments;
  return 0;
}

// Each PreCall here does this first, before it takes a lock on the shell, and the later steps use
// lock_ and watch_ after it.
void ZrShellCollectionOperation::Evaluate(ZrDatabaseShell* shell) { shell->EvalLockWatch(lock_, watch_); }

// Registers the callbacks of the operation's watch request with unregister 0 and removes them with
// 1. The behaviour is passed separately because the calls that undo a registration pass 0 in place
// of the operation's own. Without a collection there is nothing to do.
int ZrManageWatchCallbacks(ZrDatabaseShell* shell, ZrShellCollectionOperation* operation, int behaviour,
                           int unregister) {
  if (operation->collection_ == nullptr) return 0;
  return shell->ManageCallback(operation->collection_, behaviour, operation->watch_, unregister);
}

// ---- Lock-watch and unlock-watch

ZrShellOperation* ZrShellLockWatchOperation::Clone(unsigned short version) {
  return version == 0 ? new (std::nothrow) ZrShellLockWatchOperation(behaviour_, collection_, lock_, watch_) : nullptr;
}

int ZrShellLockWatchOperation::PreCall(ZrDatabaseShell* shell) {
  Evaluate(shell);
  shell->Synchronize(zrsync::kReader, ZrBegin, "LockWatch");
  // The callbacks are registered before the execution, and PostCall takes them back if it fails. A
  // negative result here still leaves the reader lock held, so PostCall has to run in that case
  // too.
  return ZrManageWatchCallbacks(shell, this, behaviour_, 0);
}

int ZrShellLockWatchOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr || collection_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return database->LockWatch(collection_, behaviour_, lock_, watch_);
}

int ZrShellLockWatchOperation::PostCall(ZrDatabaseShell* shell) {
  // Undoes the registration only if PreCall succeeded and the execution then failed. After a
  // success the callbacks must stay, as the watches are now in force.
  if (preCallResult_ >= 0 && result_ < 0) ZrManageWatchCallbacks(shell, this, 0, 1);
  shell->Synchronize(zrsync::kReader, ZrEnd, "LockWatch");
  return result_;
}

ZrShellOperation* ZrShellUnLockWatchOperation::Clone(unsigned short version) {
  return version == 0 ? new (std::nothrow) ZrShellUnLockWatchOperation(behaviour_, collection_, lock_, watch_)
                      : nullptr;
}

int ZrShellUnLockWatchOperation::PreCall(ZrDatabaseShell* shell) {
  // Unlike the lock-watch operation, this one leaves the callbacks alone until the outcome is
  // known.
  Evaluate(shell);
  shell->Synchronize(zrsync::kReader, ZrBegin, "UnLockWatch");
  return 0;
}

int ZrShellUnLockWatchOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr || collection_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return database->UnlockWatch(collection_, behaviour_, lock_, watch_);
}

int ZrShellUnLockWatchOperation::PostCall(ZrDatabaseShell* shell) {
  // The callbacks go only after the watches were given up successfully. If the execution failed,
  // the watches may still stand and their callbacks are kept.
  if (result_ >= 0) ZrManageWatchCallbacks(shell, this, behaviour_, 1);
  shell->Synchronize(zrsync::kReader, ZrEnd, "UnLockWatch");
  return result_;
}

// ---- Delete

ZrShellOperation* ZrShellDeleteOperation::Clone(unsigned short version) {
  return version == 0 ? new (std::nothrow) ZrShellDeleteOperation(behaviour_, collection_, lock_, watch_, depth_)
                      : nullptr;
}

int ZrShellDeleteOperation::StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) {
  // Delete differs from the base class only in the added depth argument, so it shares the result
  // table.
  results = kResults;
  arguments = kDeleteArguments;
  return 0;
}

// Registers the deletions with the batch transaction instead of executing them, and gives each
// element its own code.
int ZrShellDeleteOperation::BatchDelete(ZrTransactionResource* resource) {
  // The test is on the pointers, so even a default lock or watch object is refused. Stopping on an
  // error is refused as well. Nothing has been registered at this point.
  if (behaviour_ != 0 || lock_ != nullptr || watch_ != nullptr) return ERR_ZR_BATCH_NOT_SUPPORTED;
  for (uint32_t i = 0; i < collection_->GetCount(); ++i) {
    _ZrExecutableReference* element = collection_->ExecElement(i);
    // Elements that cannot be used keep the codes they have.
    if (!Usable(element) || element->GetHolder() == nullptr) continue;
    int code;
    // An object in memory is registered directly; otherwise the holder must supply a reference,
    // and a failure to do so becomes the code of the element.
    if (ZrObject* object = element->GetHolder()->GetZrObjectPtr()) {
      code = resource->RegisterDelete(object);
    } else {
      ZrRef ref;
      code = element->GetHolder()->GetZrRef(ref);
      if (code == 0) code = resource->RegisterDeleteRef(ref);
    }
    // The batch deletes the named objects alone. A successful registration with DEEP therefore
    // gets the warning, with FLAT it stays 0, and an error code is not replaced.
    if (code == 0 && depth_ != FLAT) code = WRN_ZR_DELETED_FLAT;
    element->SetErrCode(code);
  }
  // Tells the caller of PreCall that the work is done and the execution can be left out, even if
  // single elements failed.
  return WRN_ZR_EXECUTE_SKIPPED;
}

int ZrShellDeleteOperation::PreCall(ZrDatabaseShell* shell) {
  Evaluate(shell);
  // The modification lock comes before the batch work, since BatchDelete changes the transaction
  // resource that this lock protects.
  modification_.Begin(shell, collection_, "Delete");
  int pre = 0;
  ZrTransactionResource* resource = collection_ != nullptr ? collection_->GetResource() : nullptr;
  if (RunsBatch(resource)) {
    pre = BatchDelete(resource);
    // A refused batch leaves before section 11 is entered. PostCall relies on this: it leaves the
    // section only if PreCall was not negative, but ends the modification lock in both cases.
    if (pre < 0) return pre;
  }
  shell->Synchronize(zrsync::kSection11, ZrBegin, "Delete");
  return pre;
}

int ZrShellDeleteOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr || collection_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return database->Delete(collection_, behaviour_, depth_, lock_, watch_);
}

int ZrShellDeleteOperation::PostCall(ZrDatabaseShell* shell) {
  int result = result_;
  if (preCallResult_ >= 0) {
    // The clean-up of the shell may change the result, and the changed one decides about the
    // watches and is returned. It runs while section 11 is still held.
    if (collection_ != nullptr) result = shell->PostDelete(result, collection_, behaviour_);
    shell->Synchronize(zrsync::kSection11, ZrEnd, "Delete");
  }
  // Watch callbacks are removed only once the deletion succeeded, and before the modification lock
  // ends.
  if (result >= 0) ZrManageWatchCallbacks(shell, this, 0, 1);
  modification_.End(shell, "Delete");
  return result;
}

// ---- Preload

ZrShellPreLoadOperation::ZrShellPreLoadOperation(ZrErrorBehavior behaviour, _ZrExecutableCollection* collection,
                                                 const ZrLockSpec* lock, const ZrWatchSpec* watch,
                                                 const ZrString* pattern, unsigned short force)
    : ZrShellCollectionOperation(behaviour, collection, lock, watch),
      buffers_(collection != nullptr && collection->GetCount() != 0 ? collection->GetCount() : 1),
      force_(force),
      forceFlag_(force),
      pattern_(pattern) {}

ZrShellOperation* ZrShellPreLoadOperation::Clone(unsigned short version) {
  // The copy gets buffers of its own, sized from the collection, and its flag starts again from
  // force_. The pattern and the other arguments are shared by pointer.
  return version == 0
             ? new (std::nothrow) ZrShellPreLoadOperation(behaviour_, collection_, lock_, watch_, pattern_, force_)
             : nullptr;
}

int ZrShellPreLoadOperation::StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) {
  // The reply has two parts, the codes of the collection and the buffers that were read.
  results = kPreLoadResults;
  arguments = kPreLoadArguments;
  return 0;
}

int ZrShellPreLoadOperation::PreCall(ZrDatabaseShell* shell) {
  Evaluate(shell);
  shell->Synchronize(zrsync::kReader, ZrBegin, "PreLoad");
  // As for the lock-watch operation, the watch callbacks are in place before the execution, and
  // the reader lock stays held until PostCall even if this fails.
  return ZrManageWatchCallbacks(shell, this, behaviour_, 0);
}

int ZrShellPreLoadOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  // A null collection and one that is not indexed both end up as null here, so a single test
  // covers the two.
  auto* indexed = dynamic_cast<_ZrIndexedExecutableCollection*>(collection_);
  if (database == nullptr || indexed == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Copies or defaults take the place of missing requests, so the database always gets real
  // objects. They live until the call below returns.
  const ZrLockSpec lock = lock_ != nullptr ? *lock_ : ZrLockSpec();
  const ZrWatchSpec watch = watch_ != nullptr ? *watch_ : ZrWatchSpec();
  // The flag as it arrived on the wire.
  const unsigned short force = forceFlag_ == 1L ? 1 : force_;
  // On the receiving side force_ is 0 and a streamed flag of 1 makes force 1; with any other flag
  // value force_ is used as the constructor got it.
  return database->PreLoad(indexed, &lock, &watch, behaviour_, &buffers_, pattern_, force);
}

int ZrShellPreLoadOperation::PostCall(ZrDatabaseShell* shell) {
  // The registration from PreCall is taken back when the execution failed; if PreCall itself
  // failed, nothing is undone here.
  if (preCallResult_ >= 0 && result_ < 0) ZrManageWatchCallbacks(shell, this, 0, 1);
  // The read buffers stay in the resource's buffer cache; the operation
  // gives back its links to them.
  ZrTransactionResource* resource = collection_ != nullptr ? collection_->GetResource() : nullptr;
  // Done before the reader lock is released. The resource is needed to give the links back
  // properly; without one the list is just emptied.
  if (resource != nullptr) {
    buffers_.Clear(resource);
  } else {
    buffers_.FastClear();
  }
  shell->Synchronize(zrsync::kReader, ZrEnd, "PreLoad");
  return result_;
}
