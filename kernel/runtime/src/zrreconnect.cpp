// Reconnect and failover of a remote base: the saved state of the base,
// the verification that the target server holds the same database at
// least as far advanced (a temporary base opens it read-only and its
// stamps are compared with the saved ones), the reopen on the target, and
// the reconnect mode that keeps the saved state when the reopen failed so
// that a later Reconnect continues without verifying again.
#include "zrreconnect.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrexcept.h"
#include "zrexcoll.h"
#include "zrbucket.h"
#include "zrbuf.h"
#include "zrbufcoll.h"
#include "zrmgr.h"
#include "zrobject.h"
#include "zrobjspace.h"
#include "zrroot.h"
#include "zrtransaction.h"
#include "zrtxorder.h"
#include "zrthrmgr.h"
#include "zrtrares.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"

namespace {

const int kNoDictionary = -2998;
const unsigned short kOpenReadOnly = 1;
const int kInterrupted = 4102;
// How often the reconnect collects the transactions of its base again when
// resources keep being attached between the collection and its mutex.
const int kCollectTries = 8;

// The target's highest surrogate: a fresh read-only open has drawn no
// block yet, so the next identifier the database would hand out counts.
ZrObjId TargetSurrogate(ZrAdmin& admin) {
  const ZrObjId current = admin.GetCurrentSurr();
  if (current.low != 0 || current.high != 0) return current;
  ZrObjId next, upper;
  return admin.GetCurrentObjectIdSettings(next, upper) >= 0 ? next : current;
}

// No event of the base reaches the application while it reconnects: its
// buckets, objects and transactions are between two connections. A new
// connection makes a new except and an open switches delivery on, so the
// reconnect holds it again after each (Hold); at the end delivery is put
// back as it was on the except the base has then.
class EventsHeldForReconnect {
 public:
  explicit EventsHeldForReconnect(ZrBase& base) : base_(base) {
    ZrExcept* except = base.GetExcept();
    delivered_ = except == nullptr || (except->GetFlags() & ZrExcept::kDeliveryOn) != 0;
    Hold();
  }
  ~EventsHeldForReconnect() {
    ZrExcept* except = base_.GetExcept();
    if (except != nullptr && delivered_) except->SetFlags(except->GetFlags() | ZrExcept::kDeliveryOn);
  }
  EventsHeldForReconnect(const EventsHeldForReconnect&) = delete;
  EventsHeldForReconnect& operator=(const EventsHeldForReconnect&) = delete;

  static void Hold(ZrBase& base) {
    if (ZrExcept* except = base.GetExcept()) except->SetFlags(except->GetFlags() & ~ZrExcept::kDeliveryOn);
  }
  void Hold() { Hold(base_); }

 private:
  ZrBase& base_;
  bool delivered_ = true;
};

}  // namespace

// ---- Operations recorded per transaction resource

namespace {

// Links given back without unlocking or unwatching anything.
const ZrLockSpec* const kNoLock = reinterpret_cast<const ZrLockSpec*>(-1);
const ZrWatchSpec* const kNoWatch = reinterpret_cast<const ZrWatchSpec*>(-1);

// A collection over the base in the transaction, made as the process's
// transaction behaviour asks: the transaction named under several
// transactions, else current for the construction.
ZrExecutableCollection* MakeCollection(ZrBase* base, ZrTransaction* transaction) {
  ZrRoot* root = ZrBase::ZARN();
  const bool named = root != nullptr && root->GetTransactionBehavior() == ZrMultipleTransactions;
  ZrCurrentTransactionScope current(named ? nullptr : transaction);
  return new ZrExecutableCollection(base, named ? transaction : nullptr);
}

ZrExecutableCollection* MakeCollection(ZrTransactionResourceHandle& handle) {
  return MakeCollection(handle.GetBase(), handle.GetTransaction());
}

// 0 when every element of the collection succeeded, else its first code.
int FirstFailure(const ZrExecutableCollection& collection) {
  ZrExecutableCollectionIterator at(collection);
  for (at.Reset(); at.IsFinished() == 0; at.Advance())
    if (at.CurrentErrCode() < 0) return at.CurrentErrCode();
  return 0;
}

}  // namespace

ZrTxnReConnectOps::ZrTxnReConnectOps(ZrTransactionResourceHandle& handle, ZrOperation* operation)
    : collection_(MakeCollection(handle)), operation_(operation) {}

ZrTxnReConnectOps::~ZrTxnReConnectOps() = default;

int ZrTxnReConnectOps::GetCtrErr() const {
  const int collection = collection_->GetCtrErr();
  if (collection != 0) return collection;
  return operation_ != nullptr ? operation_->GetCtrErr() : ERR_ZR_INVALID_PARAMETER;
}

ZrTxnReConnectContext::ZrTxnReConnectContext(ZrBaseReConnectContext* context, ZrTransactionResourceHandle& h,
                                             ZrTransactionResource* r)
    : owner(context), handle(h), resource(r), transaction(r != nullptr ? r->GetTransaction() : h.GetTransaction()) {}

void ZrTxnReConnectContext::AppendOp(ZrTxnReConnectOps* recorded) {
  if (recorded != nullptr) ops.emplace_back(recorded);
}

ZrTxnReConnectContext* ZrBaseReConnectContext::GetTxnContext(ZrTransactionResourceHandle& handle,
                                                             ZrTransactionResource* resource, unsigned short create) {
  ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : handle.GetTransaction();
  for (const auto& held : transactions) {
    if (resource != nullptr && held->resource == resource) return held.get();
    if (transaction != nullptr && held->transaction == transaction) {
      held->resource = resource;
      return held.get();
    }
  }
  if (create == 0) return nullptr;
  transactions.emplace_back(new ZrTxnReConnectContext(this, handle, resource));
  return transactions.back().get();
}

int ZrBaseReConnectContext::AttachKept(ZrTransaction* transaction) {
  if (transaction == nullptr || base == nullptr) return 0;
  ZrTransaction* byDefault = base->GetDefaultTransaction();
  for (const auto& txn : transactions) {
    if (!txn->kept || txn->resource == nullptr) continue;
    if ((txn->transaction != nullptr ? txn->transaction : byDefault) != transaction) continue;
    const int attached = transaction->AttachResource(txn->resource);
    // A failure after the resource joined the transaction (a level it could
    // not begin again) leaves it the transaction's.
    if (attached < 0 && txn->resource->GetTransaction() == nullptr) return attached;
    txn->kept = false;
    txn->transaction = transaction;
    txn->handle = txn->resource;
    return attached < 0 ? attached : 1;
  }
  return 0;
}

int ZrBaseReConnectContext::AttachAllKept() {
  int answer = 0;
  ZrTransaction* byDefault = base != nullptr ? base->GetDefaultTransaction() : nullptr;
  for (const auto& txn : transactions) {
    if (!txn->kept || txn->resource == nullptr) continue;
    ZrTransaction* transaction = txn->transaction != nullptr ? txn->transaction : byDefault;
    if (transaction == nullptr) continue;
    ZrCurrentTransactionScope current(transaction);
    const int attached = transaction->GetResource(base) == nullptr ? AttachKept(transaction) : 0;
    if (attached < 0 && answer == 0) answer = attached;
  }
  return answer;
}

ZrTransactionResource* ZrBaseReConnectContext::ResourceAgain(ZrTransaction* transaction) {
  if (transaction == nullptr) return nullptr;
  ZrCurrentTransactionScope current(transaction);
  if (transaction->GetResource(base) == nullptr) {
    const int kept = AttachKept(transaction);
    if (kept < 0) return nullptr;
    if (kept == 0 && transaction->RegisterResource(base, nullptr, nullptr) < 0) return nullptr;
  }
  return transaction->GetResource(base);
}

int ZrBaseReConnectContext::ApplyRecorded() {
  int answer = 0;
  for (const auto& txn : transactions) {
    if (txn->ops.empty()) continue;
    // The reopen attached the base to the default transaction; another
    // transaction takes the base again here.
    ZrTransaction* transaction = txn->transaction != nullptr ? txn->transaction : base->CurrentTransaction();
    ZrTransactionResource* resource = ResourceAgain(transaction);
    if (resource == nullptr) {
      answer = ERR_ZR_RECONNECT_REPLAY;
      continue;
    }
    ZrCurrentTransactionScope current(transaction);
    txn->resource = resource;
    txn->handle = txn->resource;
    for (const auto& recorded : txn->ops) {
      recorded->GetCollection()->GetBody()->Rebind(txn->resource);
      ZrOperation* operation = recorded->GetOperation();
      const int applied = operation != nullptr ? operation->Execute(recorded->GetCollection()) : 0;
      if (applied < 0 || applied == kInterrupted) answer = ERR_ZR_RECONNECT_REPLAY;
    }
  }
  return answer;
}

void ZrBaseReConnectContext::KeepObjectsInUse(ZrObjectSpace& space) {
  // The base's mutex is held: no other thread gives back an object's last
  // link meanwhile.
  std::vector<ZrObject*> unused;
  space.Lock();
  for (ZrObject* object : space.Objects()) {
    const int links = object->Remember();
    if (links < 0) continue;
    if (links == 1) {
      unused.push_back(object);
    } else {
      objectsInUse_.push_back({object, object->GetTransaction()});
      // Entered again, with the resource of its transaction, after the
      // reopen.
      space.nts_Remove(object->GetObjectId(), object);
    }
  }
  space.Unlock();
  // Objects nobody holds go with the old connection; their release takes
  // the registry's section, which comes before the space's lock.
  for (ZrObject* object : unused) object->Forget(kNoLock, kNoWatch);
}

int ZrBaseReConnectContext::RestoreObjectsInUse() {
  if (objectsInUse_.empty()) return 0;
  ZrAdmin* admin = base->GetAdmin();
  ZrMgr* registry = admin != nullptr ? admin->GetZrMgr() : nullptr;
  int answer = registry != nullptr ? 0 : ERR_ZR_RECONNECT_REPLAY;
  // The objects of each transaction, in the order they were kept. A
  // transaction whose records were dropped (it ended meanwhile) leaves its
  // objects to the base's default transaction.
  std::vector<std::pair<ZrTransaction*, std::vector<ZrObject*>>> groups;
  for (const HeldObject& held : objectsInUse_) {
    ZrTransaction* transaction = nullptr;
    for (const auto& txn : transactions)
      if (held.transaction != nullptr && txn->transaction == held.transaction) transaction = held.transaction;
    if (transaction == nullptr) transaction = base->GetDefaultTransaction();
    auto group = groups.begin();
    while (group != groups.end() && group->first != transaction) ++group;
    if (group == groups.end()) group = groups.insert(groups.end(), {transaction, {}});
    group->second.push_back(held.object);
  }
  for (auto& group : groups) {
    if (registry == nullptr) break;
    ZrTransactionResource* resource = ResourceAgain(group.first);
    if (resource == nullptr) {
      answer = ERR_ZR_RECONNECT_REPLAY;
      continue;
    }
    ZrCurrentTransactionScope current(group.first);
    // The refreshed images arrive in the resource's buffers, which a new
    // resource gets at its first load otherwise.
    if (resource->GetBufferCollection() == nullptr) registry->InitTransactionResource(resource);
    std::unique_ptr<ZrExecutableCollection> collection(MakeCollection(base, group.first));
    // The object table: each object in the new object space, bound to the
    // resource of its transaction.
    ZrObjectSpace& space = registry->GetObjectSpace(resource);
    for (ZrObject* object : group.second) {
      object->Bind(resource);
      ZrObjId* entered = nullptr;
      if (space.Add(object->GetObjectId(), object, entered) < 0 || collection->Add(object) < 0) {
        answer = ERR_ZR_RECONNECT_REPLAY;
        continue;
      }
      // The object's buffer in the new resource, which the refresh fills
      // (its buffer in the old resource went with it).
      ZrObjId id = object->GetObjectId();
      unsigned short exists = 0;
      ZrBufInfo* buffer = resource->RegisterBuffer(id, exists, ZrRecordHeader::kSize, ZR_BUFREG_NEW, -1);
      if (buffer == nullptr) {
        answer = ERR_ZR_RECONNECT_REPLAY;
        continue;
      }
      if (buffer->IsWaitForOtherThreads() == 1) buffer->ClrWaitForOtherThreads();
    }
    // Their state on the new server, reloaded when the resource refreshes
    // on an abort.
    ZrFailoverRefreshOperation refresh(nullptr, nullptr, resource->GetRefreshOnAbort());
    const int refreshed = refresh.Execute(collection.get());
    if (refreshed < 0 || refreshed == kInterrupted || FirstFailure(*collection) < 0) answer = ERR_ZR_RECONNECT_REPLAY;
  }
  ReleaseObjectsInUse();
  return answer;
}

void ZrBaseReConnectContext::ReleaseObjectsInUse() {
  std::vector<HeldObject> held;
  held.swap(objectsInUse_);
  for (const HeldObject& kept : held) kept.object->Forget(kNoLock, kNoWatch);
}

namespace {

// Every live reconnect context, so that a transaction destroyed while a
// base waits in reconnect mode leaves the contexts that list it. The lock
// is the innermost: nothing else is taken while it is held.
struct LiveContexts {
  std::mutex lock;
  std::vector<ZrBaseReConnectContext*> contexts;
};

LiveContexts& Live() {
  static LiveContexts* live = new LiveContexts;  // outlives every static context
  return *live;
}

}  // namespace

ZrBaseReConnectContext::ZrBaseReConnectContext(ZrBase* owner) : base(owner) {
  LiveContexts& live = Live();
  std::lock_guard<std::mutex> hold(live.lock);
  live.contexts.push_back(this);
}

void ZrBaseReConnectContext::ListedTransactions(std::vector<ZrTransaction*>& out) const {
  std::lock_guard<std::mutex> hold(Live().lock);
  for (const auto& txn : transactions)
    if (txn->transaction != nullptr) out.push_back(txn->transaction);
}

void ZrBaseReConnectContext::ForgetTransaction(ZrTransaction* transaction) {
  if (transaction == nullptr) return;
  std::vector<std::unique_ptr<ZrTxnReConnectContext>> gone;
  {
    LiveContexts& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    for (ZrBaseReConnectContext* context : live.contexts) {
      // (A record without a transaction stays: the context gives it to the
      // base's default transaction or destroys it itself.)
      auto& listed = context->transactions;
      for (auto it = listed.begin(); it != listed.end();) {
        if ((*it)->transaction == transaction) {
          gone.push_back(std::move(*it));
          it = listed.erase(it);
        } else {
          ++it;
        }
      }
      for (HeldObject& held : context->objectsInUse_)
        if (held.transaction == transaction) held.transaction = nullptr;
    }
  }
  // Destroyed outside the lock, while the transaction is still whole: a
  // kept resource belongs to no transaction, an attached one goes with the
  // transaction's own destruction.
  for (auto& txn : gone) {
    if (txn->kept && txn->resource != nullptr) delete txn->resource;
    txn->resource = nullptr;
    txn->kept = false;
  }
  gone.clear();
}

ZrBaseReConnectContext::~ZrBaseReConnectContext() {
  {
    LiveContexts& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    live.contexts.erase(std::remove(live.contexts.begin(), live.contexts.end(), this), live.contexts.end());
  }
  ReleaseObjectsInUse();
  // Resources detached for a reconnect that never took them back.
  for (const auto& txn : transactions) {
    if (!txn->kept || txn->resource == nullptr) continue;
    delete txn->resource;
    txn->resource = nullptr;
    txn->kept = false;
  }
  if (buckets != nullptr) {
    ZrMgr* registry = base != nullptr && base->GetAdmin() != nullptr ? base->GetAdmin()->GetZrMgr() : nullptr;
    if (registry != nullptr) {
      registry->DeleteAllBuckets(*buckets);
    } else {
      ZrBucket* bucket = nullptr;
      for (uint16_t at = 0; buckets->GetBucketAt(bucket, at) == 0; ++at) {
        if (bucket == nullptr) continue;
        bucket->CloseIndexes();
        delete bucket;
      }
      buckets->Clear();
    }
  }
  // A context its creator destroys while the base still points at it.
  if (base != nullptr && base->GetBaseImpl() != nullptr && base->GetBaseImpl()->GetReconnectContext() == this)
    base->GetBaseImpl()->SetReconnectContext(nullptr, false);
  if (mode != kIdle && base != nullptr && base->GetState() != ZrBaseUnconnected) base->Disconnect();
  ReleaseDictionary();
}

// The context's link goes back through the root, which closes and unlists
// a dictionary whose last link it was.
void ZrBaseReConnectContext::ReleaseDictionary() {
  if (dictionary == nullptr) return;
  if (ZrBase::ZARN() != nullptr)
    ZrBase::ZARN()->UngetDictionary(dictionary);
  else
    dictionary->DecrementLinkCount();
  dictionary = nullptr;
}

void ZrBaseReConnectContext::Prepare(ZrClassDict* dict, ZrAdmin* admin) {
  if (dict != nullptr && dict != dictionary) {
    ReleaseDictionary();
    dictionary = dict;
    if (ZrBase::ZARN() != nullptr)
      ZrBase::ZARN()->AddLink(dictionary);
    else
      dictionary->IncrementLinkCount();
  }
  if (admin != nullptr) {
    savedSurrogate = admin->GetCurrentSurr();
    admin->GetAdminStampData(savedStamps);
  }
}

int ZrCompareReconnectStamps(const ZrAdminStampData& saved, const ZrObjId& savedSurrogate,
                             const ZrAdminStampData& target, const ZrObjId& targetSurrogate, bool dictionary) {
  // The versions' modification time moves on with the target (a remote
  // administration carries the database's modification time there): only
  // a target behind the saved one differs.
  const ZrDictVersInfo& was = saved.versions;
  const ZrDictVersInfo& is = target.versions;
  if (was.version1 != is.version1 || was.version2 != is.version2 || was.version3 != is.version3 ||
      was.time1.Compare(is.time1) != 0 || was.time2.Compare(is.time2) > 0)
    return dictionary ? ERR_ZR_RECONNECT_DICT_VERSION : ERR_ZR_RECONNECT_BASE_VERSION;
  if (saved.time1.Compare(target.time1) != 0)
    return dictionary ? ERR_ZR_RECONNECT_DICT_CREATION : ERR_ZR_RECONNECT_BASE_CREATION;
  if (dictionary) return 0;
  if ((savedSurrogate != targetSurrogate) > 0) return ERR_ZR_RECONNECT_SURROGATE;
  if (saved.time2.Compare(target.time2) > 0) return ERR_ZR_RECONNECT_MODIFIED;
  if (target.word1 < saved.word1) return ERR_ZR_RECONNECT_TRANSACTION;
  if (saved.time3.Compare(target.time3) > 0 || target.word2 < saved.word2) return ZR_RECONNECT_NOT_UP_TO_DATE;
  return 0;
}

// ---- The base's reconnect

int ZrBase::Reconnect(const ZrString& server) { return baseReConnect(server, nullptr); }

int ZrBase::Reconnect() { return baseReConnect(ZrString(""), nullptr); }

int ZrBase::baseReConnect(const ZrString& server, ZrBaseReConnectContext* context) {
  ZrString target = server;
  int dictionaryResult = 0;
  ZrClassDict* dictionary = nullptr;
  // 1. Event delivery is held for the whole call.
  EventsHeldForReconnect events(*this);
  {
    MTXChecker guard("ZrBase::ReConnect", 1, this);
    if (ZARN() == nullptr) return ERR_ZR_NO_ROOT;
    ZrBaseReConnectContext* held = baseImpl_ != nullptr ? baseImpl_->GetReconnectContext() : nullptr;
    if (state_ != ZrBaseOpened && held == nullptr) return ERR_ZR_NOT_OPEN;
    if (commMode_ != ZrCommRemote && held == nullptr) return ERR_ZR_NOT_IN_CONTEXT;
    if (IsMasterDict()) return ERR_ZR_MASTER_DICT_CALL;
    // 2.
    if (target.IsEmpty()) target = GetReconnectServer();
    // 3. The dictionary of a base must be there.
    if (!IsDictionary()) {
      dictionary = GetDictionary();
      if (dictionary == nullptr && held != nullptr) dictionary = held->dictionary;
      if (dictionary == nullptr) return kNoDictionary;
    }
  }
  // When the dictionary's connection is lost too, or it stands on another
  // server, it reconnects first. It takes its transactions' sections before
  // its own mutex, so this base's are not held meanwhile.
  if (dictionary != nullptr) {
    const int needed = dictionary->CheckReconnect(target);
    if (needed < 0) return needed;
    if (needed > 0) {
      dictionaryResult = dictionary->Reconnect(target);
      if (dictionaryResult < 0) return dictionaryResult;
    }
  }
  // 4. The worker closes and reopens the base, which deregisters and
  // registers its resources in their transactions: their sections come
  // before the base's mutex, as for a close.
  std::optional<ZrTransactionsFirst> first;
  std::optional<MTXChecker> guard;
  for (int tries = 0;; ++tries) {
    first.emplace(this, false);
    guard.emplace("ZrBase::ReConnect", 1, this);
    if (tries >= kCollectTries || first->Covers(this)) break;
    guard.reset();
    first.reset();
  }
  ZrBaseReConnectContext* held = baseImpl_ != nullptr ? baseImpl_->GetReconnectContext() : nullptr;
  if (state_ != ZrBaseOpened && held == nullptr) return ERR_ZR_NOT_OPEN;
  SetLastBaseError(0);
  int result = ReconnectWorker(target, context);
  SetLastBaseError(0);
  if (result < 0) return result;
  return dictionaryResult > 0 ? dictionaryResult : result;
}

int ZrBase::ReconnectWorker(const ZrString& server, ZrBaseReConnectContext* given) {
  const bool dictionary = IsDictionary() != 0;
  ZrBaseReConnectContext* held = baseImpl_ != nullptr ? baseImpl_->GetReconnectContext() : nullptr;
  ZrBaseReConnectContext* context = held;
  bool made = false;
  int warning = 0;
  // 1. A held context continues from the reopen.
  if (held != nullptr) {
    if (given != nullptr && given != held) return ERR_ZR_NOT_IN_CONTEXT;
  } else {
    // 2.
    context = given;
    if (context == nullptr) {
      context = new ZrBaseReConnectContext(this);
      made = true;
    }
    context->Prepare(dictionary ? nullptr : GetDictionary(), admin_);
    // 3. The target's database, opened read-only by a base of its own.
    int result = 0;
    {
      ZrBase check;
      check.SetClientName(ZrString((std::string("check4ReConnect-") + (dbName_.StrGet() ? dbName_.StrGet() : "")).c_str()));
      result = check.Connect(server);
      // The check's own events are set aside: they are not the application's.
      if (result >= 0) EventsHeldForReconnect::Hold(check);
      if (result >= 0)
        result = check.Open(logicalName_, kOpenReadOnly, dictionary ? nullptr : context->dictionary, openDictWithFactory_);
      if (result >= 0 && check.GetAdmin() != nullptr) {
        ZrAdminStampData stamps;
        check.GetAdmin()->GetAdminStampData(stamps);
        result = ZrCompareReconnectStamps(context->savedStamps, context->savedSurrogate, stamps,
                                          TargetSurrogate(*check.GetAdmin()), dictionary);
      }
      if (check.GetState() == ZrBaseOpened) check.Close();
      if (check.GetState() != ZrBaseUnconnected) check.Disconnect();
    }
    // Verification failures leave the base as it was.
    if (result < 0) {
      if (made) delete context;
      return result;
    }
    warning = result;
    // 4. Every transaction resource of the base is rolled back to level 0
    // (what it held is lost with the old server) and gets its context.
    DetachForReconnect(*context);
    // The buckets and the objects in use outlive the old connection in
    // the context.
    ZrMgr* registry = admin_ != nullptr ? admin_->GetZrMgr() : nullptr;
    if (registry != nullptr && !dictionary) {
      // The objects of the space of every resource the context keeps, each
      // space once.
      std::vector<ZrObjectSpace*> spaces;
      for (const auto& txn : context->transactions) {
        ZrObjectSpace* space = txn->resource != nullptr ? txn->resource->GetObjectSpace() : nullptr;
        if (space != nullptr && std::find(spaces.begin(), spaces.end(), space) == spaces.end())
          spaces.push_back(space);
      }
      for (ZrObjectSpace* space : spaces) context->KeepObjectsInUse(*space);
    }
    if (registry != nullptr && registry->GetBucketMap() != nullptr) {
      if (context->buckets == nullptr) context->buckets.reset(new ZrBucketMap(2, nullptr));
      if (registry->GetAllBuckets(*context->buckets) >= 0) {
        // The registry is marked as reconnecting: its table empties (here
        // and at the old connection's close) and the buckets stay the
        // context's.
        registry->SetFlags(ZrMgr::kKeepBuckets);
        registry->CloseBuckets();
      } else {
        context->buckets->Clear();
      }
    }
  }
  // 5. The reopen on the target.
  const ZrString name = logicalName_;
  const unsigned short mode = openMode_;
  ZrClassDict* dict = dictionary ? nullptr : context->dictionary;
  int result = state_ != ZrBaseUnconnected ? Disconnect() : 0;
  if (result == ERR_ZR_LINK_BROKEN) result = 0;
  if (result >= 0) result = Connect(server);
  EventsHeldForReconnect::Hold(*this);
  if (result >= 0) result = OpenBase(name, mode, dict, openDictWithFactory_, context, nullptr);
  EventsHeldForReconnect::Hold(*this);
  // 6. The stamps once more, against the database now open: a reconnect
  // that went on from reconnect mode checks the target only here. A
  // database that is not the one saved is closed again.
  if (result >= 0 && admin_ != nullptr) {
    ZrAdminStampData stamps;
    admin_->GetAdminStampData(stamps);
    const int compared = ZrCompareReconnectStamps(context->savedStamps, context->savedSurrogate, stamps,
                                                  TargetSurrogate(*admin_), dictionary);
    if (compared < 0) {
      Close();
      result = compared;
    } else if (compared > 0 && warning == 0) {
      warning = compared;
    }
  }
  // The client's surrogates against the server's.
  if (result >= 0 && !dictionary && admin_ != nullptr) {
    ZrObjId surrogate = context->savedSurrogate;
    int compared = admin_->CompareSurrOfClientWithServer(surrogate);
    if (compared < 0) result = compared;
  }
  // The kept resources join their transactions again (the default
  // transaction's did with the open).
  if (result >= 0 && !dictionary) {
    const int attached = context->AttachAllKept();
    if (attached < 0) result = attached;
  }
  // The buckets come back to the new registry; their cursors learn of it
  // at their next use.
  if (result >= 0 && context->buckets != nullptr && admin_ != nullptr && admin_->GetZrMgr() != nullptr) {
    const int taken = admin_->GetZrMgr()->RegisterAllBuckets(*context->buckets);
    if (taken < 0) result = taken;
  }
  // The objects in use enter the new object space and are refreshed, then
  // the operations recorded per transaction are applied on the new server.
  if (result >= 0 && !dictionary) {
    const int restored = context->RestoreObjectsInUse();
    if (restored < 0) result = restored;
  }
  if ((result >= 0 || result == ERR_ZR_RECONNECT_REPLAY) && !dictionary) {
    const int applied = context->ApplyRecorded();
    if (applied < 0) result = applied;
  }
  // 7. A failed reopen keeps the saved state for the next Reconnect.
  if (result < 0 && result != ERR_ZR_RECONNECT_REPLAY) {
    context->server = server;
    if (held == nullptr) {
      context->mode = made ? ZrBaseReConnectContext::kFailover : ZrBaseReConnectContext::kReconnecting;
      if (baseImpl_ != nullptr) baseImpl_->SetReconnectContext(context, made);
    }
    return result;
  }
  context->mode = ZrBaseReConnectContext::kIdle;
  if (held != nullptr) {
    baseImpl_->SetReconnectContext(nullptr);
  } else if (made) {
    delete context;
  }
  // 8.
  return result < 0 ? result : warning;
}

void ZrBase::DetachForReconnect(ZrBaseReConnectContext& context) {
  std::vector<ZrTransactionResource*> resources;
  {
    CSChecker section("ZrBase::ReConnect", ZrThreadMgr::ZrCSZrBaseLists, this);
    for (uint32_t i = 0; i < transactionResources_.GetCount(); ++i) {
      auto* resource = *static_cast<ZrTransactionResource**>(transactionResources_.Element(i));
      if (resource != nullptr) resources.push_back(resource);
    }
  }
  for (ZrTransactionResource* resource : resources) {
    ZrTransactionResourceHandle handle;
    handle = resource;
    context.GetTxnContext(handle, resource, 1);
    // The extents of the resource get new cursors at their next use.
    resource->ResetExtentCursors();
    ZrTransaction* transaction = resource->GetTransaction();
    if (transaction == nullptr) continue;
    // Each abort takes one level off, also when the lost link answers -2506.
    for (int32_t level = transaction->GetLevel(); level > 0; --level) {
      transaction->Abort();
      if (transaction->GetLevel() >= level) break;
    }
    // The resource leaves its transaction without being destroyed,
    // released on the old server (a lost link counts as released), and
    // waits in its context for the reopen.
    if (IsDictionary() == 0 && transaction->GetResource(this) == resource) {
      ZrTxnReConnectContext* txn = context.GetTxnContext(handle, resource, 1);
      transaction->DetachResource(this);
      resource->ReleaseInternalTransaction();
      // The handle named the resource's list item, which went with it.
      txn->handle = static_cast<const ZrTransactionResource*>(nullptr);
      txn->transaction = transaction;
      txn->kept = true;
    }
  }
}

unsigned short ZrBase::GetReconnectMode() const {
  ZrBaseReConnectContext* held = baseImpl_ != nullptr ? baseImpl_->GetReconnectContext() : nullptr;
  return held != nullptr ? held->mode : ZrBaseReConnectContext::kIdle;
}

ZrString ZrBase::GetReconnectServer() const {
  if (state_ == ZrBaseOpened && admin_ != nullptr) return admin_->GetReconnectServer();
  ZrBaseReConnectContext* held = baseImpl_ != nullptr ? baseImpl_->GetReconnectContext() : nullptr;
  return held != nullptr ? held->server : ZrString("");
}

void ZrBase::SetReconnectServer(const ZrString& server) {
  if (state_ == ZrBaseOpened && admin_ != nullptr) {
    admin_->SetReconnectServer(server, 0);
    return;
  }
  if (ZrBaseReConnectContext* held = baseImpl_ != nullptr ? baseImpl_->GetReconnectContext() : nullptr)
    held->server = server;
}
