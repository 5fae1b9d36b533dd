// The level bodies of the two resource kinds. A batch resource counts its
// levels, keeps one nested resource per level above 1 that is merged into
// its parent at commit, and writes its collected deletes and stores at the
// outermost commit in one storage transaction. A shadow resource begins
// shadow batches and writes them the same way; its write-through commit
// (queue check, read consistency, index services, flush) is not joined yet
// and answers -2999, as do the remote branches of both kinds.
#include <new>

#include "transact.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrconfiglookup.h"
#include "zrerrcodes.h"
#include "zrobjcodes.h"
#include "zrobject.h"
#include "zrobjreg.h"
#include "zrtrares.h"

namespace {

const ZrLockSpec* const kNoLock = reinterpret_cast<const ZrLockSpec*>(-1);
const ZrWatchSpec* const kNoWatch = reinterpret_cast<const ZrWatchSpec*>(-1);

// A key of the database's section "databases", else of the top level:
// 0 and the value, or the lookup's error.
int DatabaseKey(ZrBase* base, const char* key, int32_t& value) {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config == nullptr) return -2751;
  if (base != nullptr) {
    const char* path[] = {"databases", base->GetLogicalName().StrGet(), nullptr};
    if (config->Get(key, value, path) == 0) return 0;
  }
  return config->Get(key, value, nullptr);
}

bool IsRemote(const ZrBase* base) { return base != nullptr && base->GetCommMode() == ZrCommRemote; }

}  // namespace

// ---- Nested levels

int ZrTransactionResource::PushNested() {
  ZrTransactionResource* nested = MakeSameKind();
  if (nested == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  nested->SetRefreshOnAbort(refreshOnAbort_);
  nested->SetCheckPointCount(checkPointCount_);
  nested->SetLockSpec(GetLockSpec());
  nested->SetWatchSpec(GetWatchSpec());
  nested->SetActiveAccessPatternId(accessPatternId_);
  nested->transactionManager_ = transactionManager_;
  nested->transaction_ = transaction_;
  nested->SetShadowState(shadowState_ == 2 ? 2 : 0);
  nested_.push_back(nested);
  return 0;
}

ZrTransactionResource* ZrTransactionResource::Deepest() { return nested_.empty() ? this : nested_.back(); }

void ZrTransactionResource::MergeDeepest() {
  if (nested_.empty()) return;
  ZrTransactionResource* deepest = nested_.back();
  nested_.pop_back();
  ZrTransactionResource* parent = Deepest();
  parent->touched_.Add(deepest->touched_);
  for (uint32_t i = 0; i < deepest->storeList_.GetCount(); ++i) {
    ZrObject* object = deepest->storeList_.At(i);
    uint32_t position = 0;
    if (object == nullptr || parent->storeList_.Find(object, position) == 0) continue;
    object->Remember();
    if (parent->storeList_.Insert(position, &object) < 0) object->Forget(kNoLock, kNoWatch);
  }
  for (uint32_t i = 0; i < deepest->deleteList_.GetCount(); ++i) {
    const ZrRef* reference = static_cast<const ZrRef*>(deepest->deleteList_.Element(i));
    uint32_t position = 0;
    if (reference != nullptr && parent->deleteList_.Find(*reference, position) != 0)
      parent->deleteList_.Insert(position, reference);
  }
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
    // The loaded objects' links of the set belong to the object space.
    if (lists->readConsistent_ != nullptr) lists->readConsistent_->Clear();
    if (readConsistent_ != nullptr) readConsistent_->Clear();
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
    // Deleting by reference is the bucket registry's, which has no door
    // for it yet.
    note(ERR_ZR_NOT_IMPLEMENTED);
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

ZrBatchTransaction::ZrBatchTransaction(ZrBase* base) : ZrTransactionResource(base, kBatch) {
  int32_t order = 0;
  if (DatabaseKey(base, "descendingStoreOrder", order) != 0 && DatabaseKey(base, "reverseStoreOrder", order) != 0)
    order = 0;
  GetStoreList().SetDescending(order != 0 ? 1 : 0);
}

ZrTransactionResource* ZrBatchTransaction::MakeSameKind() { return new (std::nothrow) ZrBatchTransaction(base_); }

int ZrBatchTransaction::Clean() {
  if (base_ == nullptr || IsRemote(base_) || GetTransaction() == nullptr || base_->GetAdmin() == nullptr) return 0;
  // Dropping the locks and watches is the object manager's.
  return base_->GetAdmin()->DeleteSessionTransaction(this);
}

int ZrBatchTransaction::_Begin() {
  ++level_;
  if (level_ > 1) {
    const int made = PushNested();
    if (made < 0) {
      --level_;
      return made;
    }
  }
  return level_;
}

int ZrBatchTransaction::_Commit() {
  if (level_ <= 0) return ERR_ZR_LEVEL_ZERO;
  const int was = level_--;
  if (was > 1) {
    MergeDeepest();
    return 0;
  }
  const int result = WriteBatch(this, true);
  GetTouchedSet().Clear();
  return result != 0 ? result : level_;
}

int ZrBatchTransaction::_Abort() {
  if (level_ <= 0) return ERR_ZR_LEVEL_ZERO;
  --level_;
  DropCollected(Deepest(), level_ == 0);
  GetTouchedSet().Clear();
  if (level_ > 0) DeleteDeepest();
  return level_;
}

int ZrBatchTransaction::_CheckPoint() {
  const int committed = _Commit();
  return committed < 0 ? committed : _Begin();
}

// ---- ZrShadowTransaction

ZrTransactionResource* ZrShadowTransaction::MakeSameKind() { return new (std::nothrow) ZrShadowTransaction(base_); }

int ZrShadowTransaction::Clean() { return 0; }

int ZrShadowTransaction::_Begin() {
  if (base_ == nullptr) return ERR_ZR_BASE_MISSING;
  if (IsInShadowBatch() != 0) return ERR_ZR_NESTED_NOT_SUPPORTED;
  const bool entersBatch = GetShadowState() == 1;
  if (!entersBatch && IsRemote(base_)) return ERR_ZR_NOT_IMPLEMENTED;
  if (GetRefreshOnAbort() != 0 && level_ > 0) {
    const int made = PushNested();
    if (made < 0) return made;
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
    // The level's nested resource goes into its parent after success and
    // is dropped after a failure.
    if (level_ > 0 && !nested_.empty()) {
      if (result < 0) DeleteDeepest();
      else MergeDeepest();
    }
    return result != 0 ? result : level_;
  }
  // The write-through commit of the queue and the index services.
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrShadowTransaction::_Abort() {
  if (level_ <= 0) return ERR_ZR_LEVEL_ZERO;
  if (base_ == nullptr) return ERR_ZR_BASE_MISSING;
  if (IsInShadowBatch() != 0) {
    DropCollected(Deepest(), level_ == 1);
    SetShadowState(0);
    --level_;
    if (level_ > 0) DeleteDeepest();
    return level_;
  }
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrShadowTransaction::_CheckPoint() {
  const int committed = _Commit();
  return committed < 0 ? committed : _Begin();
}
