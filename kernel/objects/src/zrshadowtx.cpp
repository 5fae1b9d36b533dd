// The level bodies of the two resource kinds. A batch resource counts its
// levels, keeps one nested resource per level above 1 that is merged into
// its parent at commit, and writes its collected deletes and stores at the
// outermost commit in one storage transaction. A shadow resource hands its
// stores and deletes to its database's store and delete queue as they come
// and runs the local commit: at the outermost level one storage
// transaction around the queue's check, the read consistency, the index
// services' commit and the queue's flush, or the rollback of all of it.
// Shadow batches are written as a batch. A shadow resource's levels on a
// remote database begin, commit and abort at the server; the batch write
// on one answers -2999.
#include <atomic>
#include <new>

#include "ftrans.h"
#include "transact.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbufcoll.h"
#include "zrcomfac.h"
#include "zrcommitpoint.h"
#include "zrsessioncodes.h"
#include "zrbuflst.h"
#include "zrerrdetail.h"
#include "zrobjmgr.h"
#include "zrtransaction.h"
#include "zrtransidx.h"
#include "zrconfiglookup.h"
#include "zrerrcodes.h"
#include "zrobjcodes.h"
#include "zrobject.h"
#include "zrobjreg.h"
#include "zrtrares.h"

namespace {

// Carries a transaction resource from begin to commit or abort, level by level. Nested resources
// sit in nested_, the deepest last, and each is either merged into the one outside it or thrown
// away. Batches gather references and objects in lists that WriteBatch writes out, while the
// shadow kind drives its queue and index services through CommitLocal and RollBackLevel. level_ is
// lowered before the work of a local commit, so a value of 0 there means the outermost level.
// Storage transactions are begun and ended at that level alone.
const ZrLockSpec* const kNoLock = reinterpret_cast<const ZrLockSpec*>(-1);
const ZrWatchSpec* const kNoWatch = reinterpret_cast<const ZrWatchSpec*>(-1);

// A key of the database's section "databases", else of the top level:
// 0 and the value, or the lookup's error.
int DatabaseKey(ZrBase* base, const char* key, int32_t& value) {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config == nullptr) return -2751;
  if (base != nullptr) {
    const char* path[] = {"databases", base->GetLogicalName().StrGet(), nullptr};
    // Any failure of the lookup in the section, not just a missing key, falls through to the top
    // level. The null ends the path.
    if (config->Get(key, value, path) == 0) return 0;
  }
  return config->Get(key, value, nullptr);
}

// A missing base counts as not remote, so callers that need a base have to test for it themselves.
bool IsRemote(const ZrBase* base) { return base != nullptr && base->GetCommMode() == ZrCommRemote; }

// Atomic because the observer may be exchanged while another thread is committing.
std::atomic<ZrLocalCommitObserver> commitObserver{nullptr};

}  // namespace

ZrLocalCommitObserver ZrSetLocalCommitObserver(ZrLocalCommitObserver observer) {
  // Returns the observer that was in place, so that a caller can restore it later.
  return commitObserver.exchange(observer);
}

void ZrPassLocalCommitPoint(ZrLocalCommitPoint point, uint32_t operations) {
  // Loaded once into a local: the pointer tested is then the pointer called, even if it is
  // exchanged meanwhile.
  if (ZrLocalCommitObserver observer = commitObserver.load(std::memory_order_acquire)) observer(point, operations);
}

// ---- Nested levels

int ZrTransactionResource::PushNested() {
  // The nested resource takes over the settings of this one and shares its transaction without
  // owning it. nested_ owns the resource until MergeDeepest or DeleteDeepest removes it.
  ZrTransactionResource* nested = MakeSameKind();
  if (nested == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  nested->SetRefreshOnAbort(refreshOnAbort_);
  nested->SetCheckPointCount(checkPointCount_);
  nested->SetLockSpec(GetLockSpec());
  nested->SetWatchSpec(GetWatchSpec());
  nested->SetActiveAccessPatternId(accessPatternId_);
  nested->transactionManager_ = transactionManager_;
  nested->transaction_ = transaction_;
  // Only a running batch (2) is passed down; a batch merely asked for (1) becomes 0 in the nested
  // resource.
  nested->SetShadowState(shadowState_ == 2 ? 2 : 0);
  nested_.push_back(nested);
  return 0;
}

ZrTransactionResource* ZrTransactionResource::Deepest() { return nested_.empty() ? this : nested_.back(); }

void ZrTransactionResource::MergeDeepest() {
  if (nested_.empty()) return;
  ZrTransactionResource* deepest = nested_.back();
  nested_.pop_back();
  // The deepest was popped first, so Deepest() now names its parent. With two nested resources the
  // second goes into the first; with one, it goes into this resource itself.
  ZrTransactionResource* parent = Deepest();
  parent->touched_.Add(deepest->touched_);
  for (uint32_t i = 0; i < deepest->storeList_.GetCount(); ++i) {
    ZrObject* object = deepest->storeList_.At(i);
    uint32_t position = 0;
    // Find answers 0 when the object is already listed, and otherwise leaves the place for the
    // insertion in `position`, which keeps the parent's list in order.
    if (object == nullptr || parent->storeList_.Find(object, position) == 0) continue;
    // The parent's list needs its own hold on the object, since the nested list ends with its
    // resource. If the insertion fails, the hold is given back at once.
    object->Remember();
    if (parent->storeList_.Insert(position, &object) < 0) object->Forget(kNoLock, kNoWatch);
  }
  for (uint32_t i = 0; i < deepest->deleteList_.GetCount(); ++i) {
    const ZrRef* reference = static_cast<const ZrRef*>(deepest->deleteList_.Element(i));
    uint32_t position = 0;
    if (reference != nullptr && parent->deleteList_.Find(*reference, position) != 0)
      parent->deleteList_.Insert(position, reference);
  }
  // The transaction is shared with the outer levels, so the link is cut before the nested resource
  // is deleted. DeleteDeepest does the same.
  deepest->transaction_ = nullptr;
  delete deepest;
}

void ZrTransactionResource::DeleteDeepest() {
  if (nested_.empty()) return;
  ZrTransactionResource* deepest = nested_.back();
  nested_.pop_back();
  deepest->transaction_ = nullptr;
  delete deepest;
}

void ZrTransactionResource::DropCollected(ZrTransactionResource* lists, bool outermost) {
  lists->deleteList_.Clear();
  lists->storeList_.Empty();
  if (outermost) {
    for (ZrTransactionResource* resource : {lists, this}) {
      resource->readConsistentLinks_.Empty();
      if (resource->readConsistent_ != nullptr) resource->readConsistent_->Clear();
    }
  }
}

// ---- The batch write

int ZrTransactionResource::WriteBatch(ZrTransactionResource* lists, bool outermost) {
  // 1.
  const uint32_t readConsistent = outermost ? GetNumReadConsistentObjects() : 0;
  if (lists->deleteList_.GetCount() == 0 && lists->storeList_.GetCount() == 0 && readConsistent == 0) return 0;
  if (base_ == nullptr) return ERR_ZR_BASE_MISSING;
  if (IsRemote(base_)) return ERR_ZR_NOT_IMPLEMENTED;
  ZrAdmin* admin = base_->GetAdmin();
  // 2.
  TransactionManager* storage = nullptr;
  if (outermost) {
    storage = InternalTransaction();
    if (storage == nullptr) return ERR_ZR_BASE_MISSING;
    const int begun = storage->Begin(this, 0, 1);
    if (begun < 0) return begun;
    if (admin != nullptr) admin->BeginSessionCollect();
  }
  int error = 0;
  int warning = 0;
  auto note = [&](int result) {
    if (result < 0 && error == 0) error = result;
    if (result > 0 && warning == 0) warning = result;
  };
  if (outermost && readConsistent != 0) {
    auto* local = dynamic_cast<ZrLocalAdmin*>(admin);
    note(local != nullptr ? local->VerifyReadConsistency(this, readConsistent_) : ERR_ZR_NOT_IMPLEMENTED);
  }
  // 3. Deletes, then stores; an optimistic transaction tries every one.
  const bool tryAll = IsOptimistic() != 0;
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base_);
  for (uint32_t i = 0; i < lists->deleteList_.GetCount() && (error == 0 || tryAll); ++i) {
    const ZrRef* reference = static_cast<const ZrRef*>(lists->deleteList_.Element(i));
    ZrRef ref = reference != nullptr ? *reference : ZrRef();
    note(registry != nullptr && reference != nullptr
             ? registry->DeleteByRef(this, ref, nullptr, FLAT, nullptr, nullptr, 0)
             : ERR_ZR_NOT_IMPLEMENTED);
  }
  lists->deleteList_.Clear();
  for (uint32_t i = 0; i < lists->storeList_.GetCount() && (error == 0 || tryAll); ++i) {
    ZrObject* object = lists->storeList_.At(i);
    note(registry != nullptr ? registry->StoreObjects(this, object, FLAT, nullptr, nullptr, 1)
                             : ERR_ZR_NOT_IMPLEMENTED);
  }
  // 5.
  if (storage != nullptr) {
    if (error < 0) {
      storage->Abort(this, 0, 1);
      if (admin != nullptr) admin->CancelSessionCollect();
    } else {
      const int committed = storage->Commit(this, 0, 1);
      if (committed < 0) {
        error = committed;
        if (admin != nullptr) admin->CancelSessionCollect();
      } else if (admin != nullptr) {
        note(admin->EndSessionCollect());
      }
    }
  }
  // 6.
  DropCollected(lists, outermost);
  // 7.
  return error != 0 ? error : warning;
}

// ---- ZrBatchTransaction

ZrBatchTransaction::ZrBatchTransaction(ZrBase* base, ZrObjectSpace* space)
    : ZrTransactionResource(base, kBatch, space) {
  int32_t order = 0;
  if (DatabaseKey(base, "descendingStoreOrder", order) != 0 && DatabaseKey(base, "reverseStoreOrder", order) != 0)
    order = 0;
  GetStoreList().SetDescending(order != 0 ? 1 : 0);
}

// A nested level sees the objects of the resource it belongs to.
ZrTransactionResource* ZrBatchTransaction::MakeSameKind() {
  return new (std::nothrow) ZrBatchTransaction(base_, GetObjectSpace());
}

int ZrBatchTransaction::Clean() {
  if (base_ == nullptr || IsRemote(base_) || GetTransaction() == nullptr || base_->GetAdmin() == nullptr) return 0;
  // Both cleanups run whatever the first one answers; the first nonzero answer is returned, the
  // session's before the object manager's.
  const int deleted = base_->GetAdmin()->DeleteSessionTransaction(this);
  const int cleaned = CleanObjectManager();
  return deleted != 0 ? deleted : cleaned;
}

// The first level collects in this resource itself and each further one in a nested resource, so
// nested_ holds level_ - 1 entries: none at level 1, two at level 3.
int ZrBatchTransaction::_Begin() {
  ++level_;
  if (level_ > 1) {
    const int made = PushNested();
    if (made < 0) {
      // The count goes back so that it still agrees with nested_.
      --level_;
      return made;
    }
  }
  return level_;
}

// An inner commit writes nothing: it only moves the collected lists outwards, and the outermost
// commit writes them together.
int ZrBatchTransaction::_Commit() {
  if (level_ <= 0) return ERR_ZR_LEVEL_ZERO;
  const int was = level_--;
  if (was > 1) {
    MergeDeepest();
    return 0;
  }
  const int result = WriteBatch(this, true);
  // The reload needs the touched set, so it has to come before the set is cleared.
  if (result < 0 && GetRefreshOnAbort() != 0) ReloadTouched(this);
  GetTouchedSet().Clear();
  return result != 0 ? result : level_;
}

int ZrBatchTransaction::_Abort() {
  if (level_ <= 0) return ERR_ZR_LEVEL_ZERO;
  // Only the number goes down here; the nested resource of the aborted level is still the deepest
  // and is used until DeleteDeepest below.
  --level_;
  ZrTransactionResource* deepest = Deepest();
  DropCollected(deepest, level_ == 0);
  if (GetRefreshOnAbort() != 0) ReloadTouched(deepest);
  deepest->GetTouchedSet().Clear();
  if (level_ > 0) DeleteDeepest();
  return level_;
}

// Ends the level and opens it again. After a failed commit no new level is begun, and a warning of
// the commit gives way to the level that _Begin returns.
int ZrBatchTransaction::_CheckPoint() {
  const int committed = _Commit();
  return committed < 0 ? committed : _Begin();
}

// ---- Cleaning

int ZrTransactionResource::CleanObjectManager() {
  // Resources that are not registered, or have no transaction, have nothing to clean in the object
  // manager and answer 0.
  if (IsRegistered() == 0 || base_ == nullptr || GetTransaction() == nullptr) return 0;
  auto* local = dynamic_cast<ZrLocalAdmin*>(base_->GetAdmin());
  ZrObjMgr* manager = local != nullptr ? local->GetObjMgr() : nullptr;
  return manager != nullptr ? manager->Clean(GetTransaction()) : 0;
}

int ZrTransactionResource::ReleaseObjectManagerLocks() {
  if (IsRegistered() == 0 || base_ == nullptr || GetTransaction() == nullptr) return 0;
  auto* local = dynamic_cast<ZrLocalAdmin*>(base_->GetAdmin());
  ZrObjMgr* manager = local != nullptr ? local->GetObjMgr() : nullptr;
  // Releases by this resource as owner, whereas the cleaning above goes by the transaction.
  return manager != nullptr ? manager->ReleaseOwnerLocks(this) : 0;
}

int ZrTransactionResource::ReleaseTransactionLocks() {
  if (base_ != nullptr && GetTransaction() != nullptr) base_->GetBaseDirectory().Release(GetTransaction());
  return ReleaseObjectManagerLocks();
}

// ---- Refresh on abort

void ZrTransactionResource::ReloadTouched(ZrTransactionResource* lists) {
  if (lists == nullptr || lists->touched_.GetNum() == 0 || base_ == nullptr) return;
  ZrTransaction* owner = GetTransaction();
  // During an implicit abort the objects are left as they are.
  if (owner != nullptr && (owner->GetFlags() & ZrTransaction::kAbortingImplicit) != 0) return;
  // The touched set may come from a nested level, but the loading always runs in the name of this
  // resource.
  if (ZrObjectRegistry* registry = ZrGetObjectRegistry(base_)) registry->ReloadObjects(this, lists->touched_);
}

// ---- ZrShadowTransaction

ZrShadowTransaction::~ZrShadowTransaction() {
  delete queue_;
  delete indexes_;
}

ZrTransactionResource* ZrShadowTransaction::MakeSameKind() {
  return new (std::nothrow) ZrShadowTransaction(base_, GetObjectSpace());
}

int ZrShadowTransaction::Clean() {
  if (base_ == nullptr || IsRemote(base_) || GetTransaction() == nullptr || base_->GetAdmin() == nullptr) return 0;
  const int cleaned = indexes_ != nullptr ? indexes_->Clean(this) : 0;
  const int dropped = CleanObjectManager();
  // A service without a part for the resource answers below 0 as well.
  return dropped != 0 ? dropped : (cleaned > 0 ? cleaned : 0);
}

ZrStoreDeleteQueue* ZrShadowTransaction::GetStoreDeleteQueue() {
  // Made at first use. The answer is null for a missing or remote base and when memory runs out,
  // so callers must test it.
  if (queue_ == nullptr && base_ != nullptr && !IsRemote(base_)) queue_ = new (std::nothrow) ZrStoreDeleteQueue;
  return queue_;
}

int ZrShadowTransaction::AddIndexService(ZrIndexService* service) {
  // Answers 0 without keeping the service when the base is remote or missing; the list is made
  // with the first service that is kept.
  if (service == nullptr || base_ == nullptr || IsRemote(base_)) return 0;
  if (indexes_ == nullptr) indexes_ = new (std::nothrow) ZrTransIndexServiceList;
  return indexes_ != nullptr ? indexes_->Add(service) : ERR_ZR_OUT_OF_MEMORY;
}

int ZrShadowTransaction::RemoveIndexService(ZrIndexService* service) {
  if (indexes_ != nullptr) indexes_->Remove(service);
  return 0;
}

int ZrShadowTransaction::_Begin() {
  if (base_ == nullptr) return ERR_ZR_BASE_MISSING;
  if (IsInShadowBatch() != 0) return ERR_ZR_NESTED_NOT_SUPPORTED;
  const bool entersBatch = GetShadowState() == 1;
  const bool nests = GetRefreshOnAbort() != 0 && level_ > 0;
  if (nests) {
    const int made = PushNested();
    if (made < 0) return made;
  }
  if (!entersBatch && IsRemote(base_)) {
    const int begun = RemoteLevel(0);
    if (begun < 0 && nests) DeleteDeepest();
    return begun;
  }
  if (entersBatch) {
    SetShadowState(2);
    // The level's own resource collects the batch.
    if (!nested_.empty()) nested_.back()->SetShadowState(2);
  }
  return ++level_;
}


int ZrShadowTransaction::_Commit() {
  if (level_ <= 0) return ERR_ZR_LEVEL_ZERO;
  if (base_ == nullptr) return ERR_ZR_BASE_MISSING;
  if (IsInShadowBatch() != 0) {
    --level_;
    const int result = WriteBatch(Deepest(), level_ == 0);
    SetShadowState(0);
    // With refresh on abort a failed batch reads its objects again, as a
    // failed level does.
    if (GetRefreshOnAbort() != 0) {
      if (result < 0) ReloadTouched(Deepest());
      if (level_ == 0) GetTouchedSet().Clear();
    }
    // The level's nested resource goes into its parent after success and
    // is dropped after a failure.
    if (level_ > 0 && !nested_.empty()) {
      if (result < 0) DeleteDeepest();
      else MergeDeepest();
    }
    return result != 0 ? result : level_;
  }
  if (IsRemote(base_)) return RemoteLevel(1);
  --level_;
  const int result = CommitLocal();
  // 8. The queue's operations kept their buffers' links; the outermost
  // level lets every buffer go.
  if (level_ == 0 && GetBufferCollection() != nullptr) GetBufferCollection()->FreeAllBufInfos();
  // 9.
  if (GetRefreshOnAbort() != 0) {
    if (result < 0) ReloadTouched(Deepest());
    if (level_ == 0) {
      GetTouchedSet().Clear();
    } else if (!nested_.empty()) {
      if (result < 0) DeleteDeepest();
      else MergeDeepest();
    }
  }
  return result;
}

void ZrShadowTransaction::RollBackLevel() {
  // Callers lower level_ first, so the queue is told the level to go back to, not the one that
  // failed.
  if (indexes_ != nullptr) indexes_->Abort(this);
  if (queue_ != nullptr) queue_->Abort(this, level_);
}

// A level of a remote base is begun (0), committed (1) or aborted (2) by
// the server through the base connection. A failed begin leaves the level
// as it was; a commit or abort lowers it also when the server failed.
int ZrShadowTransaction::RemoteLevel(int step) {
  ZrBaseConnection* connection = base_->GetBaseConnection();
  if (connection == nullptr) return ERR_ZR_LINK_BROKEN;
  ZrTransaction* owner = GetTransaction();
  if (step == 0) {
    const int begun = connection->BeginTransaction(owner);
    if (begun < 0) return begun;
    return ++level_;
  }
  const int result = step == 1 ? connection->CommitTransaction(owner) : connection->AbortTransaction(owner);
  if (level_ == 1) DropCollected(this, true);
  --level_;
  // The client's images of the ended level pass to the enclosing level
  // when the server committed it; otherwise they are given up, so that no
  // later level reads an image of the level that did not happen.
  if (ZrBufferCollection* buffers = GetBufferCollection()) {
    if (step == 1 && result >= 0)
      buffers->CommitOnClient(static_cast<short>(level_));
    else
      buffers->AbortOnClient(static_cast<short>(level_));
    if (level_ == 0) buffers->FreeAllBufInfos();
  }
  // With refresh on abort an aborted or failed level reads its objects
  // again (from the server, its images given up above) and is dropped; a
  // committed one goes into its parent.
  if (GetRefreshOnAbort() != 0) {
    const bool failed = step == 2 || result < 0;
    if (failed) ReloadTouched(Deepest());
    if (failed || level_ == 0) Deepest()->GetTouchedSet().Clear();
    if (level_ > 0 && !nested_.empty()) {
      if (failed) DeleteDeepest();
      else MergeDeepest();
    }
  }
  return result < 0 ? result : level_;
}

int ZrShadowTransaction::CommitLocal() {
  const bool outermost = level_ == 0;
  ZrStoreDeleteQueue* queue = GetStoreDeleteQueue();
  ZrAdmin* admin = base_->GetAdmin();
  ZrErrorDetails* details = nullptr;
  TransactionManager* storage = nullptr;
  FileTransactionManager* files = nullptr;
  int checked = 0;
  if (outermost) {
    // 4.1, 4.2. A storage transaction that cannot begin fails the commit
    // before anything is checked or written.
    details = ZrErrorDetails::GetTLSErrorDetails();
    storage = InternalTransaction();
    // A local base's commits share the synchronisation of their entries.
    files = storage != nullptr ? storage->cast2FileTransactionManager() : nullptr;
    int begun = files != nullptr ? files->UseDurableGroupCommit() : 0;
    if (begun >= 0) begun = storage != nullptr ? storage->Begin(this, 0, 1) : ERR_ZR_BASE_MISSING;
    if (begun < 0) {
      RollBackLevel();
      DropCollected(this, true);
      return base_->MapOperationalErrorCodes(begun);
    }
    // 4.3 to 4.5.
    if (admin != nullptr) admin->BeginSessionCollect();
    if (queue != nullptr) checked = queue->Check(this, 0, details);
    if (GetNumReadConsistentObjects() != 0) {
      if (checked >= 0 || IsOptimistic() != 0) {
        auto* local = dynamic_cast<ZrLocalAdmin*>(admin);
        const int verified =
            local != nullptr ? local->VerifyReadConsistency(this, GetReadConsistentSet()) : ERR_ZR_NOT_IMPLEMENTED;
        if (checked >= 0 && verified < 0) checked = verified;
      }
      DropCollected(this, true);
    }
  }
  // 5. The flush runs after a failed index commit too, so that the
  // queue's operations are carried out or aborted in one place.
  int indexed = 0;
  int flushed = 0;
  if (checked >= 0) {
    if (indexes_ != nullptr) indexed = indexes_->Commit(this);
    if (outermost) ZrPassLocalCommitPoint(ZR_COMMIT_INDEXES_COMMITTED, 0);
    if (queue != nullptr) flushed = queue->Flush(this, level_, details, ZR_FLUSH_COMMIT);
  }
  // 6. A positive index answer is a warning only when nothing failed.
  if (checked < 0 || indexed < 0 || flushed < 0) {
    RollBackLevel();
    if (outermost) {
      storage->Abort(this, 0, 1);
      if (admin != nullptr) admin->CancelSessionCollect();
    }
    return checked < 0 ? checked : indexed < 0 ? indexed : flushed;
  }
  int warning = flushed > 0 ? flushed : indexed;
  // 7.
  if (outermost) {
    ZrPassLocalCommitPoint(ZR_COMMIT_BEFORE_STORAGE_COMMIT, 0);
    uint64_t ticket = 0;
    const int committed = files != nullptr ? files->CommitDurably(this, ticket) : storage->Commit(this, 0, 1);
    // The entry stands once appended; the caller waits for its sync.
    if (ticket != 0) AwaitDurability(files, ticket);
    if (committed < 0) {
      if (queue != nullptr) queue->Abort(this, 0);
      if (admin != nullptr) admin->CancelSessionCollect();
      return base_->MapOperationalErrorCodes(committed);
    }
    const int collected = admin != nullptr ? admin->EndSessionCollect() : 0;
    if (collected < 0) return base_->MapOperationalErrorCodes(collected);
    if (collected > 0 && warning == 0) warning = collected;
  }
  return warning != 0 ? warning : level_;
}

int ZrShadowTransaction::_Abort() {
  if (level_ <= 0) return ERR_ZR_LEVEL_ZERO;
  if (base_ == nullptr) return ERR_ZR_BASE_MISSING;
  const bool batch = IsInShadowBatch() != 0;
  if (batch) {
    DropCollected(Deepest(), level_ == 1);
    SetShadowState(0);
    --level_;
  } else {
    if (IsRemote(base_)) return RemoteLevel(2);
    --level_;
    if (level_ == 0) DropCollected(this, true);
    RollBackLevel();
  }
  // With refresh on abort the level's objects, a batch's too, are read again.
  if (GetRefreshOnAbort() != 0) {
    ReloadTouched(Deepest());
    Deepest()->GetTouchedSet().Clear();
  }
  if (level_ > 0 && (batch || GetRefreshOnAbort() != 0)) DeleteDeepest();
  return level_;
}

// After a batch the commit has set the shadow state back to 0, so the level opened here is a plain
// one.
int ZrShadowTransaction::_CheckPoint() {
  const int committed = _Commit();
  return committed < 0 ? committed : _Begin();
}
