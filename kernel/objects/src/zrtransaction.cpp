// Transactions: the level operations over all resources in registration
// order, the vote, registering and detaching resources, the defaults handed
// to resources, the stamps and access patterns, the change sets of the
// validators and the transactional copy's checks.
#include "zrtransaction.h"

#include <cassert>
#include <new>

#include "zradmin.h"
#include "zrbuflst.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrchecker.h"
#include "zrclientid.h"
#include "zrcomfac.h"
#include "zrerrcodes.h"
#include "zrerrdetail.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrmgrcodes.h"
#include "zrobjspace.h"
#include "zrobjcodes.h"
#include "zrobject.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrparset.h"
#include "zrreconnect.h"
#include "zrroot.h"

namespace {

// May be null; the callers in this file test it before use.
ZrRoot* Root() { return ZrBase::ZARN(); }

// Without a root the answer is ZrNoTransactionBehavior, so Current does not take the branch that
// swaps transactions.
ZrTransactionBehavior Behaviour() {
  ZrRoot* root = Root();
  return root != nullptr ? root->GetTransactionBehavior() : ZrNoTransactionBehavior;
}

}  // namespace

// ---- ZrTransactionResourceList

ZrTransactionResource* ZrTransactionResourceList::At(uint32_t index) {
  // The list stores pointers, so Element yields the address of a slot and the resource is one
  // dereference further. An index without a slot gives null.
  void* slot = Element(index);
  return slot != nullptr ? *static_cast<ZrTransactionResource**>(slot) : nullptr;
}

// The output is cleared first, so a Get that fails without writing leaves null. Prepare checks
// both the result and the pointer.
int ZrTransactionResourceList::GetTransaction(uint32_t index, ZrTransactionResource*& resource) {
  resource = nullptr;
  return Get(index, &resource);
}

// Returns the first match. AttachResource refuses a second resource for the same base, which keeps
// this lookup unambiguous.
ZrTransactionResource* ZrTransactionResourceList::FindByBase(const ZrBase* base) {
  for (uint32_t i = 0; i < GetCount(); ++i) {
    if (At(i)->GetBase() == base) return At(i);
  }
  return nullptr;
}

unsigned short ZrTransactionResourceList::Contains(const ZrTransactionResource* resource) {
  for (uint32_t i = 0; i < GetCount(); ++i) {
    if (At(i) == resource) return 1;
  }
  return 0;
}

// Takes the pointer out of the list and leaves the resource alive: Detach still needs it
// afterwards, either to delete it or to leave it to its new owner.
int ZrTransactionResourceList::Remove(const ZrTransactionResource* resource) {
  for (uint32_t i = 0; i < GetCount(); ++i) {
    if (At(i) == resource) return Delete(i, 0);
  }
  return ERR_ZR_NOT_FOUND;
}

// An empty list gives 0, and levels 0, 2 and 1 give 2. SetUseShadowIndexes uses this to notice a
// resource that is running although the transaction itself is at level 0.
int32_t ZrTransactionResourceList::GetMaxLevel() {
  int32_t level = 0;
  for (uint32_t i = 0; i < GetCount(); ++i) {
    if (At(i)->GetLevel() > level) level = At(i)->GetLevel();
  }
  return level;
}

// ---- ZrTransactionChangeSet

ZrTransactionChangeSet::~ZrTransactionChangeSet() {
  // The change set owns its sets, so pointers obtained from the Get methods end with it. Sets left
  // half filled by a failed Fill are released here as well.
  for (ZrOnDemandSet*& set : sets_) {
    delete set;
    set = nullptr;
  }
}

ZrTransaction* ZrTransactionChangeSet::GetTransaction() const {
  return resource_ != nullptr ? resource_->GetTransaction() : nullptr;
}

ZrBase* ZrTransactionChangeSet::GetBase() const { return resource_ != nullptr ? resource_->GetBase() : nullptr; }

// Translates an operation kind into an index of sets_: kind 1 is new (0), kind 0 is updated (1),
// kind 2 is deleted (2). A result of -1 means the operation belongs in none of them, and other
// negative values are errors that stop Fill.
int ZrTransactionChangeSet::SortKind(int32_t kind) {
  switch (kind) {
    case 1: return 0;
    case 0: return 1;
    case 2: return 2;
    case 3: case 4: case 5: case 128000: return -1;
    default: return ERR_ZR_NOT_IMPLEMENTED;
  }
}

// The queued operations from the last to the first, each reference into
// the set of its kind. Only a shadow resource's queue tells them: a shadow
// batch keeps its work out of the queue and a batch resource has none, so
// both answer -2999 rather than sets that would look empty.
int ZrTransactionChangeSet::Fill() {
  ZrBase* base = GetBase();
  if (resource_ == nullptr || base == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  if (resource_->GetKind() != ZrTransactionResource::kShadow || resource_->IsInShadowBatch() != 0)
    return ERR_ZR_NOT_IMPLEMENTED;
  ZrStoreDeleteQueue* queue = resource_->GetStoreDeleteQueue();
  if (queue == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  // The pointers are overwritten without deleting what they held, so Fill may run once per change
  // set. Get ensures that through filled_.
  for (ZrOnDemandSet*& set : sets_) {
    set = new (std::nothrow) ZrOnDemandSet(ZrSET_L, base, 0);
    if (set == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  }
  // The decrement happens inside the condition, so the unsigned index cannot wrap: a count of 3
  // visits 2, 1, 0, and an empty queue visits nothing.
  for (uint32_t i = queue->GetCount(); i-- > 0;) {
    ZrUpdateOp* op = queue->At(i);
    if (op == nullptr) continue;
    const int which = SortKind(op->Kind());
    // The skip marker and real errors are both negative, so the error test has to exclude -1
    // before the next line skips it.
    if (which < 0 && which != -1) return which;
    if (which < 0) continue;
    ZrOnDemand element(resource_, op->GetRef());
    const int appended = sets_[which]->nts_Append(element);
    if (appended < 0) return appended;
  }
  return 0;
}

int ZrTransactionChangeSet::Get(int which, ZrOnDemandSet*& set) {
  set = nullptr;
  if (which < 0 || which > 2) return ERR_ZR_NOT_IMPLEMENTED;
  // filled_ is positive until the first request, then 0 for success or the negative error. The
  // sets are therefore a snapshot: operations queued later do not appear, and a failed fill is
  // reported again instead of being retried.
  if (filled_ > 0) filled_ = Fill();
  if (filled_ < 0) return filled_;
  set = sets_[which];
  return 0;
}

int ZrTransactionChangeSet::GetNewObjects(ZrOnDemandSet*& set) { return Get(0, set); }
int ZrTransactionChangeSet::GetUpdatedObjects(ZrOnDemandSet*& set) { return Get(1, set); }
int ZrTransactionChangeSet::GetDeletedObjects(ZrOnDemandSet*& set) { return Get(2, set); }

// ---- Current transaction for a call

ZrTransaction::Current::Current(ZrTransaction* transaction) {
  ZrRoot* root = Root();
  if (root == nullptr) return;
  ZrTransaction* current = root->CurrentTransaction();
  // Nothing to switch and nothing to restore, which is the usual case for nested calls on the same
  // transaction.
  if (current == transaction) return;
  // With multiple transactions allowed, the given one is made current for the duration of the
  // call, and the destructor brings back the previous one.
  if (Behaviour() == ZrMultipleTransactions) {
    previous_ = root->SetCurrentTransaction(transaction);
    restore_ = true;
  } else if (current != nullptr) {
    // In the other modes a thread that already has a different current transaction is refused.
    // Callers must check Result() before they touch levels or resources.
    result_ = ERR_ZR_NOT_CURRENT;
  } else {
    // The thread's first transaction becomes its current one.
    root->SetCurrentTransaction(transaction);
  }
}

// Undoes a swap made by the constructor, also on early returns. A transaction that became the
// thread's first current one stays current, since restore_ is not set on that path.
ZrTransaction::Current::~Current() {
  if (restore_ && Root() != nullptr) Root()->SetCurrentTransaction(previous_);
}

// ---- ZrTransaction

ZrTransaction::ZrTransaction(const char* name, ZrODMG_ModellSpec* spec) : name_(name != nullptr ? name : "") {
  ApplyModelSpec(spec);
}

ZrTransaction::ZrTransaction(ZrTransactionModelSpec* spec) { ApplyModelSpec(spec); }

ZrTransaction::ZrTransaction(const char* name, ZrTransactionModelSpec* spec) : name_(name != nullptr ? name : "") {
  ApplyModelSpec(spec);
}

ZrTransaction::ZrTransaction(const ZrClient* client, ZrTransactionModelSpec* spec) : client_(client) {
  ApplyModelSpec(spec);
}

ZrTransaction::~ZrTransaction() {
  // A base waiting in reconnect mode may list this transaction with the
  // resource it keeps for it: both leave every such list first. The
  // transaction's own section is not taken: a base may delete its default
  // transaction under the base's lock, which comes after that section.
  ZrBaseReConnectContext::ForgetTransaction(this);
  delete model_;
  delete lock_;
  delete watch_;
  // Detach takes the resource out of resources_, so the walk runs from the end: with three
  // resources it visits 2, 1, 0. Counting upwards would skip the one that moves into the freed
  // slot.
  for (uint32_t i = resources_.GetCount(); i > 0; --i) {
    ZrTransactionResource* resource = resources_.At(i - 1);
    // Cleaned while the owner is still set: the object manager drops the
    // resource's client entries, locks and watches, which would otherwise
    // keep pointing at the deleted resource and transaction.
    Detach(resource, true, true);
  }
  ZrRoot* root = Root();
  // The thread's root must not keep a pointer to a transaction that is going away.
  if (root != nullptr && root->CurrentTransaction() == this) root->SetCurrentTransaction(nullptr);
  // A base reopening deletes its old default transaction inside a scope
  // that would otherwise make it current again.
  ZrCurrentTransactionScope::Forget(this);
  level_ = -1;
}

// The transaction keeps its own copy of the model, so the caller's spec may end after the call.
// Flags from an earlier model are cleared first, and a null spec leaves the transaction without a
// model.
void ZrTransaction::ApplyModelSpec(ZrTransactionModelSpec* spec) {
  delete model_;
  model_ = nullptr;
  flags_ &= ~(kModelLock | kModelWatch | kModelKeepCopies);
  if (spec == nullptr) return;
  const uint32_t given = spec->GetFlags();
  if ((given & ZR_MODEL_KEEP_SERVER_COPIES) != 0) flags_ |= kModelKeepCopies;
  const ZrLockSpec* lock = nullptr;
  const ZrWatchSpec* watch = nullptr;
  // Only an ODMG spec carries a lock and a watch. A lock of mode NONE or a watch of mode 0 counts
  // as absent, and neither its flag nor its pointer is taken over.
  if (ZrODMG_ModellSpec* odmg = spec->cast2ZrODMG_ModellSpec()) {
    if (odmg->GetLockSpec() != nullptr && odmg->GetLockSpec()->GetMode() != NONE) {
      lock = odmg->GetLockSpec();
      flags_ |= kModelLock;
    }
    if (odmg->GetWatchSpec() != nullptr && odmg->GetWatchSpec()->watchMode != 0) {
      watch = odmg->GetWatchSpec();
      flags_ |= kModelWatch;
    }
  }
  // The two HAS bits are masked out of the given flags and the pointers tell what is present.
  // Otherwise a NONE lock would pass on a lock bit together with a null pointer.
  model_ = new (std::nothrow) ZrODMG_ModellSpec(given & ~(ZR_MODEL_HAS_LOCK | ZR_MODEL_HAS_WATCH), lock, watch);
}

int ZrTransaction::Begin() {
  ZrAutoSync sync(this);
  // A second level needs shadow resources; without them a running transaction cannot begin again.
  if (level_ > 0 && useShadowIndexes_ == 0) return ERR_ZR_NESTED_NOT_SUPPORTED;
  Current current(this);
  if (current.Result() < 0) return current.Result();
  if (resources_.GetCount() == 0) return ERR_ZR_NO_RESOURCE;
  // The level is raised before the resources begin, because their results are compared with it.
  // From level 1 it becomes 2, and a resource that answers 1 is aborted and reported as
  // ERR_ZR_WRONG_LEVEL.
  ++level_;
  int result = 0;
  uint32_t begun = 0;
  for (; begun < resources_.GetCount(); ++begun) {
    ZrTransactionResource* resource = resources_.At(begun);
    result = resource->Begin();
    if (result > 0 && result != level_) {
      resource->Abort();
      result = ERR_ZR_WRONG_LEVEL;
    }
    if (result < 0) break;
  }
  if (result < 0) {
    // begun is the index of the resource that failed, so it is left out here: a failure at index 2
    // aborts 1 and then 0. If it failed through a wrong level, it was already aborted above.
    for (uint32_t i = begun; i > 0; --i) resources_.At(i - 1)->Abort();
    --level_;
  }
  return result;
}

// Turns the two codes -2017 and -2040 into a conflict when the last registered resource is
// optimistic. Other errors, and 0, pass through unchanged.
int ZrTransaction::Optimistic(int error) {
  ZrTransactionResource* last = resources_.GetCount() > 0 ? resources_.At(resources_.GetCount() - 1) : nullptr;
  if (last != nullptr && last->IsOptimistic() && (error == -2017 || error == -2040)) return ERR_ZR_OPTIMISTIC_CONFLICT;
  return error;
}

int ZrTransaction::Commit() {
  ZrAutoSync sync(this);
  Current current(this);
  if (current.Result() < 0) return current.Result();
  if (level_ == 0) return ERR_ZR_LEVEL_ZERO;
  if (resources_.GetCount() == 0) return ERR_ZR_NO_RESOURCE;
  // Old details of this thread are dropped, so that what is found after the call does not stem
  // from an earlier operation.
  if (ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails(nullptr, 0)) details->Clear();
  // Lowered first, since a resource answers with the level it has reached: committing from level 2
  // expects 1, and committing the outermost level expects 0.
  --level_;
  int error = 0, warning = 0, last = 0;
  // An error does not end the loop. The remaining resources still have to leave this level, or
  // they would no longer be in step with the transaction.
  for (uint32_t i = 0; i < resources_.GetCount(); ++i) {
    ZrTransactionResource* resource = resources_.At(i);
    last = resource->Commit();
    if (last < 0) {
      error = last;
    } else if (last > 0 && last != level_) {
      // A positive answer that is not the level may be a warning. It counts as one if the resource
      // did reach the expected level, and the first warning is kept. Otherwise it is a level
      // error.
      if (resource->GetLevel() != level_) error = ERR_ZR_WRONG_LEVEL;
      else if (warning == 0) warning = last;
    }
  }
  error = Optimistic(error);
  // Errors outrank warnings, and warnings outrank the plain level returned by the last resource.
  // Of several errors the last one is reported.
  return error != 0 ? error : warning != 0 ? warning : last;
}

int ZrTransaction::Abort() {
  ZrAutoSync sync(this);
  Current current(this);
  if (current.Result() < 0) return current.Result();
  if (level_ == 0) return ERR_ZR_LEVEL_ZERO;
  if (resources_.GetCount() == 0) return ERR_ZR_NO_RESOURCE;
  --level_;
  int error = 0, last = 0;
  for (uint32_t i = 0; i < resources_.GetCount(); ++i) {
    last = resources_.At(i)->Abort();
    // Abort knows no warnings: a positive answer other than the new level is an error, whereas
    // Commit first asks the resource for its level. The loop still goes on to the remaining
    // resources.
    if (last > 0 && last != level_) last = ERR_ZR_WRONG_LEVEL;
    if (last < 0) error = last;
  }
  return error != 0 ? error : last;
}

int ZrTransaction::CheckPoint() {
  ZrAutoSync sync(this);
  Current current(this);
  if (current.Result() < 0) return current.Result();
  if (level_ == 0) return ERR_ZR_LEVEL_ZERO;
  if (resources_.GetCount() == 0) return ERR_ZR_NO_RESOURCE;
  // A checkpoint leaves the level as it is, so the answers are not compared with level_. All
  // resources are visited even after an error, and the last error wins.
  int error = 0, last = 0;
  for (uint32_t i = 0; i < resources_.GetCount(); ++i) {
    last = resources_.At(i)->CheckPoint();
    if (last < 0) error = last;
  }
  error = Optimistic(error);
  return error != 0 ? error : last;
}

int ZrTransaction::Prepare() {
  ZrAutoSync sync(this);
  const uint32_t count = resources_.GetCount();
  // Without resources there is nobody to vouch for the work, so the vote is no.
  if (count == 0) return ZrVoteNo;
  int result = ZrVoteYes;
  for (uint32_t i = 0; i < count; ++i) {
    ZrTransactionResource* resource = nullptr;
    const int vote = resources_.GetTransaction(i, resource) == 0 && resource != nullptr ? resource->Prepare() : ZrVoteNo;
    // A vote that is neither yes nor no is remembered while the voting continues, so the result is
    // the last vote that was not yes. A resource that cannot be fetched counts as a no, which ends
    // the voting.
    if (vote != ZrVoteYes) result = vote;
    if (vote == ZrVoteNo) {
      // Every resource, the one that voted no included, goes back to one
      // level.
      for (uint32_t j = 0; j < count; ++j) resources_.At(j)->Abort();
      break;
    }
  }
  return result;
}

// Returns null when memory runs out, which the callers report as ERR_ZR_NO_RESOURCE. The new
// resource is not yet linked to a transaction, a base or the root.
ZrTransactionResource* ZrTransaction::MakeResource(ZrBase* base, unsigned short shadow, ZrObjectSpace* space) {
  if (shadow != 0) return new (std::nothrow) ZrShadowTransaction(base, space);
  return new (std::nothrow) ZrBatchTransaction(base, space);
}

int ZrTransaction::RegisterResource(ZrBase* base, void* objectSpace, const ZrParameterSet* parameters) {
  if (model_ != nullptr) {
    const ZrLockSpec* lock = model_->GetLockSpec();
    const ZrWatchSpec* watch = model_->GetWatchSpec();
    // The model may ask for flat locks that are not exclusive and for flat watches. The check
    // comes before a resource is made, so a refusal leaves nothing to undo.
    if (lock != nullptr && (lock->GetDepth() != FLAT || lock->GetMode() == EXCLUSIVE)) return ERR_ZR_INVALID_PARAMETER;
    if (watch != nullptr && watch->depthMode != FLAT) return ERR_ZR_INVALID_PARAMETER;
  }
  ZrAutoSync sync(this);
  if (base != nullptr && resources_.FindByBase(base) != nullptr) return ERR_ZR_RESOURCE_REGISTERED;
  ZrTransactionResource* resource = nullptr;
  if ((flags_ & kRepair) != 0) {
    // The repair resource comes from the base's administration object.
    ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
    if (admin == nullptr) return ERR_ZR_NO_RESOURCE;
    const int made = admin->MakeRepairResource(resource, base, static_cast<ZrObjectSpace*>(objectSpace));
    if (made < 0) return made;
  } else {
    resource = MakeResource(base, useShadowIndexes_, static_cast<ZrObjectSpace*>(objectSpace));
  }
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  // The defaults and the model go in before AttachResource, which reads the model flags for the
  // stamps and may already begin levels on the resource.
  resource->SetRefreshOnAbort(refreshOnAbort_);
  resource->SetCheckPointCount(checkPoint_);
  resource->SetLockSpec(lock_);
  resource->SetWatchSpec(watch_);
  int result = model_ != nullptr ? resource->SetModelSpec(model_) : 0;
  if (result == 0 && parameters != nullptr) {
    // A parameter that is not found leaves its -1 in place, and this value is passed on. The
    // const_cast is there because Find is called on a non-const set.
    int32_t size = -1, percent = -1;
    auto* params = const_cast<ZrParameterSet*>(parameters);
    params->Find(ZrString("accessPatternBufferCacheSize"), size);
    params->Find(ZrString("accessPatternBufferCacheSwapOutPercentage"), percent);
    resource->SetAccessPatternBufferCache(size, percent);
  }
  if (result == 0) result = AttachResource(resource);
  if (result < 0) {
    // AttachResource can fail before or after linking the resource. If it is still listed, it must
    // leave the lists before it is deleted; a refused remote registration has already detached it,
    // and Contains prevents a second round.
    if (resources_.Contains(resource)) Detach(resource, false, false);
    delete resource;
  }
  return result;
}

int ZrTransaction::AttachResource(ZrTransactionResource* resource) {
  // RegisterResource already holds this section when it calls here, so ZrAutoSync has to be
  // re-entrant for the same thread.
  ZrAutoSync sync(this);
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  if (resources_.Contains(resource) || resources_.FindByBase(resource->GetBase()) != nullptr)
    return ERR_ZR_RESOURCE_REGISTERED;
  ZrBase* base = resource->GetBase();
  if (base == nullptr || base->GetState() != ZrBaseOpened) return ERR_ZR_BASE_MISSING;
  int result = resources_.Append(resource);
  if (result < 0) return result;
  // The owner is set before the base and the root list the resource, so whoever finds it there
  // also finds its transaction. Detach goes the opposite way.
  resource->SetTransaction(this);
  base->AddTransactionResource(resource);
  if (ZrRoot* root = Root()) {
    ZrTransResListItem* item = nullptr;
    if (root->AddTransRes(resource, &item) == 0) resource->SetListItem(item);
  }
  if (base->GetCommMode() == ZrCommRemote) {
    // The server learns of the resource through the base connection.
    ZrBaseConnection* connection = base->GetBaseConnection();
    result = connection != nullptr ? connection->RegisterTransaction(this) : ERR_ZR_NOT_CONNECTED;
    // A refused registration leaves nothing for the server to forget.
    if (result < 0) {
      Detach(resource, false, false, false);
      return result;
    }
  } else if (base->GetCommMode() == ZrCommLocal) {
    // The stamps the model asks for, from the administration object.
    ZrAdmin* admin = base->GetAdmin();
    const uint32_t model = resource->GetModelFlags();
    if (admin != nullptr && (model & ZR_MODEL_START_STAMP) != 0) resource->SetStartStamp(admin->GetTransactionStartStamp());
    if (admin != nullptr && (model & ZR_MODEL_TIME_STAMP) != 0) resource->SetTimeStamp(admin->GetTransactionTimeStamp());
  }
  // The bucket registry hands over its buffer settings.
  if (ZrAdmin* admin = base->GetAdmin()) {
    if (ZrMgr* registry = admin->GetZrMgr()) registry->InitTransactionResource(resource);
  }
  if (result < 0) return result;
  // A pattern activated on the transaction earlier also applies to resources that join later.
  if (!accessPattern_.IsEmpty()) {
    result = resource->ActivateAccessPattern(accessPattern_);
    if (result < 0) return result;
  }
  // A resource joining a running transaction is brought up to its level. At level 2 Begin runs
  // twice and the second call has to answer 2; at level 0 nothing runs and the test is skipped. On
  // failure the resource stays linked, and RegisterResource takes it out.
  int last = level_;
  for (int32_t i = 0; i < level_; ++i) last = resource->Begin();
  if (level_ > 0 && last != level_) return last < 0 ? last : ERR_ZR_WRONG_LEVEL;
  return 0;
}

// Common exit for a resource. clean drops the work and the locks held for it, destroy deletes the
// object, and deregister tells a remote server. Without destroy the resource survives with no
// owner, and the caller has to look after it.
int ZrTransaction::Detach(ZrTransactionResource* resource, bool clean, bool destroy, bool deregister) {
  ZrBase* base = resource->GetBase();
  int result = 0;
  {
    MTXChecker guard("ZrTransaction::DeregisterResource", 0, base);
    if (base == nullptr) result = ERR_ZR_BASE_MISSING;
    // Makes this transaction current for the cleaning where the mode permits. The result is not
    // tested, because a resource has to be detachable even when another transaction is current.
    Current current(this);
    if (base != nullptr && resource->GetOpenAccessMode() == 516 && base->GetCommMode() == ZrCommServer)
      base->SetOpenMode(2);
    // The server is told while the resource is still linked, and only over an open remote
    // connection where it is registered. An error is returned at the end but does not stop the
    // detaching.
    if (deregister && base != nullptr && base->GetCommMode() == ZrCommRemote && base->GetState() == ZrBaseOpened &&
        resource->IsRegistered() != 0 && base->GetBaseConnection() != nullptr)
      result = base->GetBaseConnection()->DeregisterTransaction(this);
    if (clean) resource->Clean();
    // A transaction that ends without its last level (deregistered,
    // destroyed) gives the base directory's table back as well, and the
    // class locks and watches it holds (those of LockAll stay until then).
    if (clean && base != nullptr) base->GetBaseDirectory().Release(this);
    if (clean && base != nullptr && base->GetState() == ZrBaseOpened) base->CleanLockWatch(this);
    // The base's list first: who finds the resource there (under the
    // list's section) still finds its owner.
    if (base != nullptr) base->RemoveTransactionResource(resource);
    resource->SetTransaction(nullptr);
    if (ZrRoot* root = Root()) root->RemoveTransRes(resource, 0);
    resource->SetListItem(nullptr);
    resources_.Remove(resource);
  }
  // Deleted after the block, when the guard and the temporary current transaction have been
  // released.
  if (destroy) delete resource;
  return result;
}

// Ends the resource completely: its work is cleaned and the object deleted, so pointers from
// GetResource for this base are invalid afterwards.
int ZrTransaction::DeregisterResource(ZrBase* base) {
  ZrAutoSync sync(this);
  ZrTransactionResource* resource = resources_.FindByBase(base);
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  return Detach(resource, true, true);
}

// Unlinks the resource without cleaning or deleting it. A caller who wants to use or delete it
// must fetch the pointer beforehand, as it can no longer be found through this transaction.
int ZrTransaction::DetachResource(ZrBase* base) {
  ZrAutoSync sync(this);
  ZrTransactionResource* resource = resources_.FindByBase(base);
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  return Detach(resource, false, false);
}

// The section protects the lookup, not the result. The pointer holds as long as the resource is
// not deregistered or replaced.
ZrTransactionResource* ZrTransaction::GetResource(const ZrBase* base) {
  ZrAutoSync sync(this);
  return resources_.FindByBase(base);
}

uint32_t ZrTransaction::GetServerTransaction(const ZrBase* base) {
  ZrTransactionResource* resource = GetResource(base);
  return resource != nullptr ? resource->GetServerTransactionId() : 0;
}

ZrClientId& ZrTransaction::GetClientId(const ZrBase* base, ZrClientId& id) {
  ZrTransactionResource* resource = GetResource(base);
  if (resource != nullptr) {
    // The base's id is copied first and then the server's transaction number is assigned over it;
    // in reverse order the copy would overwrite the number. Without a resource the caller's id
    // stays as it was.
    id = base->GetClientId();
    id = static_cast<unsigned long>(resource->GetServerTransactionId());
  }
  return id;
}

int ZrTransaction::ReplaceResources() {
  // Walking backwards lets the list change underneath: removing slot i-1 and appending at the end
  // moves only higher slots, so the lower ones still hold the resources yet to be replaced.
  for (uint32_t i = resources_.GetCount(); i > 0; --i) {
    ZrTransactionResource* old = resources_.At(i - 1);
    ZrTransactionResource* made = MakeResource(old->GetBase(), useShadowIndexes_, old->GetObjectSpace());
    const int err = made != nullptr ? 0 : ERR_ZR_NO_RESOURCE;
    assert(err >= 0 || ! "make resource failed!");
    if (made == nullptr) return err;
    // Settings and the object space are carried over while the old resource still exists.
    // HandOverTo must precede Detach, which cleans and deletes it.
    made->SetRefreshOnAbort(old->GetRefreshOnAbort());
    made->SetCheckPointCount(old->GetCheckPointCount());
    made->SetLockSpec(old->GetLockSpec());
    made->SetWatchSpec(old->GetWatchSpec());
    made->SetValidator(old->GetValidator());
    old->HandOverTo(*made);
    Detach(old, true, true);
    resources_.Append(made);
    made->SetTransaction(this);
    if (ZrBase* base = made->GetBase()) base->AddTransactionResource(made);
    if (ZrRoot* root = Root()) {
      ZrTransResListItem* item = nullptr;
      if (root->AddTransRes(made, &item) == 0) made->SetListItem(item);
    }
  }
  return 0;
}

int ZrTransaction::SetUseShadowIndexes(unsigned short on) {
  ZrAutoSync sync(this);
  // Once levels are running, the resources cannot be exchanged. If the server mode or the model
  // permits a change at all, only their shadow state is switched, and useShadowIndexes_ keeps its
  // value.
  if (level_ > 0 || resources_.GetMaxLevel() > 0) {
    const bool allowed = ZrAppCMS() != 0 || (model_ != nullptr && (model_->GetFlags() & ZR_MODEL_SHADOW_CHANGE_OPEN) != 0);
    if (!allowed) return ERR_ZR_TRANSACTION_RUNNING;
    int result = 0;
    for (uint32_t i = 0; i < resources_.GetCount(); ++i) {
      ZrTransactionResource* resource = resources_.At(i);
      if (on == 0) {
        if (!resource->IsInShadowBatch()) resource->SetShadowState(1);
      } else if (resource->IsInShadowBatch()) {
        // A resource already in a shadow batch is not switched back while running. The error is
        // remembered, but the other resources are still handled.
        result = ERR_ZR_TRANSACTION_RUNNING;
      } else {
        resource->SetShadowState(0);
      }
    }
    return result;
  }
  // The replacement would come from MakeResource, which does not produce repair resources.
  if ((flags_ & kRepair) != 0) return ERR_ZR_INTERNAL;
  // Normalized so that 1 and 5 compare as equal and do not cause a needless replacement.
  const unsigned short value = on != 0 ? 1 : 0;
  if (value == useShadowIndexes_) return 0;
  useShadowIndexes_ = value;
  return ReplaceResources();
}

int ZrTransaction::SetRefreshOnAbort(unsigned short on) {
  ZrAutoSync sync(this);
  // The setting is fixed while a level is open. Later resources receive the stored value in
  // RegisterResource.
  if (level_ > 0) return ERR_ZR_TRANSACTION_RUNNING;
  if (on == refreshOnAbort_) return 0;
  refreshOnAbort_ = on;
  for (uint32_t i = 0; i < resources_.GetCount(); ++i) resources_.At(i)->SetRefreshOnAbort(on);
  return 0;
}

int ZrTransaction::SetCheckPoint(unsigned short count) {
  ZrAutoSync sync(this);
  if (level_ > 0) return ERR_ZR_TRANSACTION_RUNNING;
  checkPoint_ = count;
  for (uint32_t i = 0; i < resources_.GetCount(); ++i) resources_.At(i)->SetCheckPointCount(count);
  return 0;
}

int ZrTransaction::SetLockSpec(const ZrLockSpec* spec) {
  ZrAutoSync sync(this);
  // The copy is made before the old spec is deleted, so passing the transaction's own spec works.
  // A null spec removes the default. There is no level test, so the change is also accepted in a
  // running transaction.
  ZrLockSpec* copy = spec != nullptr ? new ZrLockSpec(*spec) : nullptr;
  delete lock_;
  lock_ = copy;
  for (uint32_t i = 0; i < resources_.GetCount(); ++i) resources_.At(i)->SetLockSpec(lock_);
  return 0;
}

int ZrTransaction::SetWatchSpec(const ZrWatchSpec* spec) {
  ZrAutoSync sync(this);
  // Same order as for the lock: copy, delete, then give the new pointer to the resources so that
  // they stop using the old one.
  ZrWatchSpec* copy = spec != nullptr ? new ZrWatchSpec(*spec) : nullptr;
  delete watch_;
  watch_ = copy;
  for (uint32_t i = 0; i < resources_.GetCount(); ++i) resources_.At(i)->SetWatchSpec(watch_);
  return 0;
}

int ZrTransaction::SetValidator(ZrTransactionValidatorInterface* validator) {
  ZrAutoSync sync(this);
  for (uint32_t i = 0; i < resources_.GetCount(); ++i) {
    ZrTransactionResource* resource = resources_.At(i);
    ZrBase* base = resource->GetBase();
    // The validator needs a resource of a server-mode base that is not in a shadow batch. It is
    // not stored in the transaction, so resources registered later do not receive it, though
    // ReplaceResources carries it over to their successors.
    if (base == nullptr || base->GetCommMode() != ZrCommServer || resource->IsInShadowBatch()) return -2502;
    resource->SetValidator(validator);
  }
  return 0;
}

int ZrTransaction::GetStartStamp(ZrInt64& stamp) {
  ZrAutoSync sync(this);
  // A stamp belongs to one base, so the answer is defined for exactly one resource. A value of -1
  // means that none was assigned, and on failure the caller's variable is left untouched.
  if (resources_.GetCount() > 1) return ERR_ZR_MULTI_BASE;
  if (resources_.GetCount() == 0) return ERR_ZR_NO_STAMP;
  const ZrInt64& own = resources_.At(0)->GetStartStamp();
  if (own == ZrInt64(-1)) return ERR_ZR_NO_STAMP;
  stamp = own;
  return 0;
}

int ZrTransaction::GetTimeStamp(ZrInt64& stamp) {
  ZrAutoSync sync(this);
  if (resources_.GetCount() > 1) return ERR_ZR_MULTI_BASE;
  if (resources_.GetCount() == 0) return ERR_ZR_NO_STAMP;
  const ZrInt64& own = resources_.At(0)->GetTimeStamp();
  if (own == ZrInt64(-1)) return ERR_ZR_NO_STAMP;
  stamp = own;
  return 0;
}

int ZrTransaction::ActivateAccessPattern(const ZrString& name) {
  ZrAutoSync sync(this);
  Current current(this);
  if (current.Result() < 0) return current.Result();
  int error = 0, last = 0;
  for (uint32_t i = 0; i < resources_.GetCount(); ++i) {
    last = resources_.At(i)->ActivateAccessPattern(name);
    if (last < 0) error = last;
  }
  // Stored even if some resource reported an error, since AttachResource uses the name for
  // resources that join later.
  accessPattern_ = name;
  return error != 0 ? error : last;
}

// Affects the one resource and does not change the name remembered for later ones.
int ZrTransaction::ActivateAccessPattern(ZrBase* base, const ZrString& name) {
  ZrAutoSync sync(this);
  ZrTransactionResource* resource = resources_.FindByBase(base);
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  return resource->ActivateAccessPattern(name);
}

ZrErrorDetails* ZrTransaction::GetErrorDetails() { return ZrErrorDetails::GetTLSErrorDetails(); }

int ZrCreateTransactionalObject(ZrObject* object, ZrTransaction* transaction, ZrObject*& out) {
  out = nullptr;
  if (object == nullptr || transaction == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrBase* base = object->GetBase();
  const ZrObjId& id = object->GetObjectId();
  // An id with both halves zero belongs to an object that was not stored, so there would be
  // nothing to load a copy from.
  if (base == nullptr || (id.low == 0 && id.high == 0)) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  MTXChecker guard("ZrCreateTransactionalObject", 0, base);
  ZrTransactionResource* resource = transaction->GetResource(base);
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  if (resource->IsOptimistic()) return ERR_ZR_NOT_IN_CONTEXT;
  ZrAdmin* admin = base->GetAdmin();
  ZrMgr* mgr = admin != nullptr ? admin->GetZrMgr() : nullptr;
  if (mgr == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  // The load runs with this transaction as the current one, and the scope ends when the function
  // returns.
  ZrCurrentTransactionScope current(transaction);
  ZrObjectSpace& space = mgr->GetObjectSpace(resource);
  // Releases the space's lock on each way out of a block, including the early return below.
  struct SpaceLock {
    explicit SpaceLock(ZrObjectSpace& s) : space(s) { space.Lock(); }
    ~SpaceLock() { space.Unlock(); }
    ZrObjectSpace& space;
  };
  // Looks up the object's entry, or gives null. The nts_ call does no locking, so the caller must
  // hold a SpaceLock.
  auto entryOf = [&]() {
    ZrPtr2SurrTuple* tuple = nullptr;
    int found = 0;
    space.nts_IsInList(id, tuple, found);
    return found != 0 ? tuple : nullptr;
  };
  // An object the space holds already cannot have a second instance there.
  {
    SpaceLock locked(space);
    if (entryOf() != nullptr) return ERR_ZR_CANNOT_MAKE_OBJECT;
  }
  // A new instance of the stored object, loaded into the space, with its
  // entry marked as a transactional copy.
  ZrRef ref(id, 0, object->GetClassId());
  ZrObject* copy = nullptr;
  const int loaded = mgr->Get(&copy, ref, base, nullptr, nullptr, nullptr, resource, 0);
  if (loaded < 0 || copy == nullptr) return ERR_ZR_CANNOT_MAKE_OBJECT;
  {
    SpaceLock locked(space);
    // The lock was not held during the load, so the entry has to be looked up again. Without an
    // entry there is nothing to mark, and the call fails.
    ZrPtr2SurrTuple* entry = entryOf();
    if (entry == nullptr) {
      copy = nullptr;
    } else {
      entry->flags |= ZR_SPACE_TRANSACTIONAL_COPY;
    }
  }
  if (copy == nullptr) return ERR_ZR_CANNOT_MAKE_OBJECT;
  // Set at the very end, so out stays null on each failure.
  out = copy;
  return 0;
}
