// The transaction resource's own behaviour: the level operations under the
// base's lock, validation and automatic checkpoints, collecting into the
// sorted store and delete lists, the defaults, the buffer-cache values read
// from parameters and configuration, authorization, the reconnect mask and
// the collect lists of remote bases. The two kinds' level bodies are in
// zrshadowtx.cpp.
#include "zrtrares.h"

#include <algorithm>
#include <functional>
#include <new>

#include "ftrans.h"

#include "zradmin.h"
#include "zrallset.h"
#include "zrbaseimpl.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrcommitpoint.h"
#include "zrcomfac.h"
#include "zrconfiglookup.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrlists.h"
#include "zrmgr.h"
#include "zrobjcodes.h"
#include "zrbuf.h"
#include "zrbufcoll.h"
#include "zrobject.h"
#include "zrobjreg.h"
#include "zrobjspace.h"
#include "zrroot.h"
#include "zrtls.h"
#include "zrtransaction.h"
#include "zrunchecked.h"

namespace {

// Marker addresses, compared but not dereferenced in this code. They differ from null: null asks
// for the resource's default spec, while the marker asks for no spec at all, as
// GetEffectiveLockSpec and GetEffectiveWatchSpec tell them apart.
const ZrLockSpec* const kNoLock = reinterpret_cast<const ZrLockSpec*>(-1);
const ZrWatchSpec* const kNoWatch = reinterpret_cast<const ZrWatchSpec*>(-1);

// Orders by the high part and lets the low part decide only between equal high parts: (1, 9) comes
// before (2, 0). The parts are compared, not subtracted, so a large difference cannot wrap into
// the wrong sign.
int CompareIds(const ZrObjId& a, const ZrObjId& b) {
  if (a.high != b.high) return a.high < b.high ? -1 : 1;
  if (a.low != b.low) return a.low < b.low ? -1 : 1;
  return 0;
}

// The base's lock for a level operation: the writer lock, or for a remote
// base at client concurrency above 4 the reader lock and the resource's own
// section.
class LevelLock {
 public:
  LevelLock(const char* name, ZrTransactionResource* resource)
      : shared_(SharedFor(resource->GetBase())),
        checker_(name, shared_ ? 0 : 1, resource->GetBase()),
        sync_(shared_ ? resource : nullptr) {}

 private:
  // A missing base or root falls to the writer lock. The limit is exclusive: level 4 still takes
  // the writer lock, level 5 the reader lock.
  static bool SharedFor(const ZrBase* base) {
    ZrRoot* root = ZrBase::ZARN();
    return base != nullptr && base->GetCommMode() == ZrCommRemote && root != nullptr &&
           root->GetClientConcurrencyLevel() > 4;
  }
  // Must stay the first member: members are initialised in the order of declaration, and both
  // others read it. Destruction runs the other way, so the resource's section is left before the
  // base's lock.
  bool shared_;
  MTXChecker checker_;
  ZrAutoSync sync_;
};

// The configuration's value of a top-level key: 0 and the value, or the
// lookup's error.
int ConfigValue(const char* key, int32_t& value) {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  return config != nullptr ? config->Get(key, value, nullptr) : -2751;
}

// hasSize tells a size of 0 that the configuration really gives from a key that is missing;
// InitBufferCollection chooses its default by it.
struct CacheKeys {
  bool hasSize;
  int32_t size = 0;
  int32_t percent = 20;
};

// Read once per process.
const CacheKeys& BufferCacheKeys() {
  // The static is filled at the first call, and the language lets other threads wait for that. A
  // later change of the configuration is not seen by the process.
  static const CacheKeys keys = [] {
    CacheKeys k{false};
    k.hasSize = ConfigValue("accessPatternBufferCacheSize", k.size) == 0;
    ConfigValue("accessPatternBufferCacheSwapOutPercentage", k.percent);
    return k;
  }();
  return keys;
}

// A key read as a 16-bit signed number; -1 when it is missing.
int16_t SignedShortKey(const char* key) {
  int32_t value = -1;
  if (ConfigValue(key, value) != 0) return -1;
  // The value is narrowed to 16 bits: 40000 becomes -25536, and since InitBufferCollection ignores
  // negative values, it then counts like a missing key.
  return static_cast<int16_t>(value);
}

// Each value has three meanings for InitBufferCollection: negative leaves the model bit as it is,
// 0 clears it, and a positive value sets it.
struct NestingKeys {
  int16_t noNesting;
  int16_t noShadow;
};

const NestingKeys& ModelKeys() {
  static const NestingKeys keys{SignedShortKey("disableImplicitTransactionNesting"),
                                SignedShortKey("disableShadowIndices")};
  return keys;
}

// Only the second byte of the value is used and stays in its place: 0x1234 gives 0x1200. A nonzero
// value whose second byte is 0, such as 5, gives the full 0xFF00. A missing key or 0 gives 0, on
// which GetReconnectMask turns to the model flags.
uint32_t ReconnectKey() {
  static const uint32_t mask = [] {
    int32_t value = 0;
    if (ConfigValue("saveForReconnect", value) != 0 || value == 0) return 0u;
    const uint32_t second = (static_cast<uint32_t>(value) >> 8) & 0xFFu;
    return second == 0 ? 0xFF00u : second << 8;
  }();
  return mask;
}

}  // namespace

// ---- ZrODMG_ModellSpec

ZrODMG_ModellSpec::ZrODMG_ModellSpec(uint32_t flags, const ZrLockSpec* lock, const ZrWatchSpec* watch)
    : ZrTransactionModelSpec(flags) {
  // The spec keeps its own copies, so the caller's may end after the call. The flag bits are set
  // along with the pointers and tell which copies exist.
  if (lock != nullptr) {
    lock_ = new ZrLockSpec(*lock);
    flags_ |= ZR_MODEL_HAS_LOCK;
  }
  if (watch != nullptr) {
    watch_ = new ZrWatchSpec(*watch);
    flags_ |= ZR_MODEL_HAS_WATCH;
  }
}

ZrODMG_ModellSpec::~ZrODMG_ModellSpec() {
  delete lock_;
  delete watch_;
}

// ---- Sorted lists

ZrObjectSortList::ZrObjectSortList(unsigned short descending) : ZrLList(sizeof(ZrObject*), 0) {
  SetCompareFunction(descending != 0 ? CompareDescending : CompareAscending);
}

ZrObjectSortList::~ZrObjectSortList() {
  // The counter runs one above the index, so the unsigned value ends at 0 and does not wrap. Each
  // Forget gives back the reference RegisterStore took with Remember.
  for (uint32_t i = GetCount(); i > 0; --i) {
    ZrObject* object = At(i - 1);
    if (object != nullptr && object->Forget(kNoLock, kNoWatch) < 0) break;
  }
}

// Key and element are both addresses of slots that hold an object pointer, hence the double step.
// Objects are equal when their identifiers are, so two different objects in memory with one
// identifier count as the same entry.
int ZrObjectSortList::CompareAscending(const ZrVArray*, void* key, void* element) {
  return CompareIds((*static_cast<ZrObject**>(key))->GetObjectId(),
                    (*static_cast<ZrObject**>(element))->GetObjectId());
}

int ZrObjectSortList::CompareDescending(const ZrVArray* array, void* key, void* element) {
  return -CompareAscending(array, key, element);
}

void ZrObjectSortList::SetDescending(unsigned short descending) {
  // The order may change only while the list is empty: entries sorted one way would be missed by a
  // search that compares the other way.
  if (GetCount() == 0) SetCompareFunction(descending != 0 ? CompareDescending : CompareAscending);
}

void ZrObjectSortList::Empty() {
  while (GetCount() > 0) {
    ZrObject* object = At(GetCount() - 1);
    // The slot goes before the reference is given back, so the list does not name an object that
    // Forget may have ended. Taking the last entry each time leaves the remaining positions as
    // they are.
    Delete(GetCount() - 1, 0);
    if (object != nullptr) object->Forget(kNoLock, kNoWatch);
  }
}

// Returns 0 when the object is listed, with its position. Otherwise the position is the place
// where Insert keeps the list sorted, so a caller must not change the list between the two calls.
int ZrObjectSortList::Find(ZrObject* object, uint32_t& position) { return Search(&object, &position, nullptr); }

ZrObject* ZrObjectSortList::At(uint32_t position) {
  void* slot = Element(position);
  return slot != nullptr ? *static_cast<ZrObject**>(slot) : nullptr;
}

ZrRefSortList::ZrRefSortList() : ZrLList(sizeof(ZrRef), 0) { SetCompareFunction(Compare); }

// Only the identifier counts; the class is ignored. Two references to one object under different
// classes are one entry.
int ZrRefSortList::Compare(const ZrVArray*, void* key, void* element) {
  return CompareIds(static_cast<ZrRef*>(key)->id, static_cast<ZrRef*>(element)->id);
}

int ZrRefSortList::Find(const ZrRef& reference, uint32_t& position) {
  ZrRef key = reference;
  return Search(&key, &position, nullptr);
}

// ---- ZrTransactionResource

ZrTransactionResource::ZrTransactionResource(ZrBase* base, unsigned short kind, ZrObjectSpace* space)
    : base_(base), space_(space != nullptr ? space : new ZrObjectSpace), kind_(kind) {
  // A space given by the caller and one made here are treated alike: the resource holds one
  // reference, which the destructor releases.
  space_->AddRef();
  if (base != nullptr) openAccessMode_ = base->GetOpenMode();
  // Without memory hub_ stays null and construction goes on; GetExcMgr then answers with the
  // base's own implementation.
  if (base != nullptr && base->GetBaseImpl() != nullptr) hub_ = new (std::nothrow) ZrExcMgr(*base->GetBaseImpl());
}

ZrExcMgr* ZrTransactionResource::GetExcMgr() {
  if (hub_ != nullptr) return hub_;
  return base_ != nullptr ? base_->GetBaseImpl() : nullptr;
}

ZrTransactionResource::~ZrTransactionResource() {
  // The transaction's list lets go of the resource first, before anything the resource owns is
  // taken down.
  if (attached_ && transaction_ != nullptr) transaction_->GetResources().Remove(this);
  // The manager the connection made ends a collection it runs in this
  // resource's collect lists: it goes while they are still there.
  ReleaseInternalTransaction();
  delete lock_;
  delete watch_;
  delete model_;
  delete readConsistent_;
  delete collectListHolder_.exchange(nullptr);
  for (ZrCollectList* list : privateLists_) delete list;
  for (ZrTransactionResource* nested : nested_) delete nested;
  nested_.clear();
  delete buffers_;
  delete hub_;
  hub_ = nullptr;
  space_->Release();
  space_ = nullptr;
  level_ = -1;
}

// The manager is looked up once and then kept. One that belongs to the base is only borrowed; one
// made by the connection is marked with connectionManager_, because that one has to be given back
// to the connection.
TransactionManager* ZrTransactionResource::InternalTransaction() {
  if (transactionManager_ != nullptr || base_ == nullptr) return transactionManager_;
  if (FileTransactionManager* own = base_->InternalTransaction()) {
    transactionManager_ = own;
  } else if (ZrBaseConnection* connection = base_->GetBaseConnection()) {
    transactionManager_ = static_cast<TransactionManager*>(connection->MakeTransMgr());
    connectionManager_ = transactionManager_ != nullptr;
  }
  return transactionManager_;
}

void ZrTransactionResource::ReleaseInternalTransaction() {
  // A manager borrowed from the base is not touched and stays noted. Clearing the mark below makes
  // a second call do nothing.
  if (!connectionManager_) return;
  if (base_ != nullptr && base_->GetBaseConnection() != nullptr)
    base_->GetBaseConnection()->DeleteTransMgr(transactionManager_);
  transactionManager_ = nullptr;
  connectionManager_ = false;
}

void ZrTransactionResource::SetTransaction(ZrTransaction* owner) {
  transaction_ = owner;
  attached_ = owner != nullptr;
  // The model description carries its own pointer to the owner and must follow each change, also
  // the one to null when the resource is detached.
  if (model_ != nullptr) model_->owner = owner;
  ZrBase::TransactionResourcesChanged();
}

// -- Level operations

int ZrTransactionResource::Begin() {
  LevelLock lock("ZrTransactionResource::Begin", this);
  validatorCalled_ = false;
  // With automatic checkpoints on, counters_ holds one number per open level, the innermost last.
  // Commit, Abort and CheckPoint rely on the entry pushed here.
  if (checkPointCount_ != 0) counters_.push_back(0);
  return _Begin();
}

int ZrTransactionResource::Validate() {
  // The validator is asked only at the outermost level and once per Begin: after a Prepare that
  // asked it, the following Commit does not ask again. Commits of inner levels pass without a
  // question.
  if (validator_ == nullptr || validatorCalled_ || level_ != 1) return 0;
  auto* changes = new (std::nothrow) ZrTransactionChangeSet(this);
  if (changes == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  const int vote = validator_->Validate(*changes);
  validatorCalled_ = true;
  delete changes;
  // Only a vote of 1 rejects; any other answer lets the commit go on.
  return vote == 1 ? ERR_ZR_VALIDATOR_REJECTED : 0;
}

void ZrTransactionResource::ResetSealAtLevelZero() {
  // The seal belongs to one outermost transaction. Once it is cleared here, the next
  // GetTransactionSeal fetches a new one; at an inner level's end it stays.
  if (level_ == 0) seal_ = ZrSeal();
}

// The base's lock covers only the commit itself. The wait for the durable entry comes after the
// block, so other threads can use the base meanwhile, and WaitForDurability can take the lock
// again when it has to write the entry.
int ZrTransactionResource::Commit() {
  int result = 0;
  {
    LevelLock lock("ZrTransactionResource::Commit", this);
    result = CommitLocked();
  }
  return WaitForDurability(result);
}

// A ticket of 0 means that there is nothing to wait for, and the level's result passes through.
// Otherwise that result is returned only if the wait succeeds; an error of the wait takes its
// place, mapped by the base when there is one.
int ZrTransactionResource::WaitForDurability(int result) {
  if (durableTicket_ == 0) return result;
  FileTransactionManager* files = durableFiles_;
  const uint64_t ticket = durableTicket_;
  // Both fields are cleared before the wait, so a ticket is waited for once, even when the wait
  // fails.
  durableFiles_ = nullptr;
  durableTicket_ = 0;
  ZrPassLocalCommitPoint(ZR_COMMIT_ENTRY_APPENDED, 0);
  int synced = files->WaitDurable(ticket);
  // The commit's group is still to be written as one entry, and no entry
  // is on its way: this waiter writes it under the base's lock.
  while (synced == FileTransactionManager::kEntryWanted) {
    int logged = 0;
    {
      LevelLock lock("ZrTransactionResource::Commit", this);
      logged = files->LogPendingGroup();
    }
    // A failure to write the group becomes the outcome at once. After a successful write the
    // ticket is waited for again, and the answer may once more be that an entry is wanted, hence
    // the loop.
    synced = logged < 0 ? logged : files->WaitDurable(ticket);
  }
  if (synced < 0) return base_ != nullptr ? base_->MapOperationalErrorCodes(synced) : synced;
  ZrPassLocalCommitPoint(ZR_COMMIT_ENTRY_DURABLE, 0);
  return result;
}

// Runs under the lock taken by Commit. In the results of the level bodies, 0 means that the
// outermost level has ended, a positive value that outer levels are still open, and a negative one
// an error; the counters are kept in step by this.
int ZrTransactionResource::CommitLocked() {
  const int validation = Validate();
  // Any failure of the validation, also one to build the change set, rolls the level back and
  // reaches the caller as a rejection. The result of the rollback serves only to adjust the
  // counters.
  if (validation < 0) {
    const int aborted = _Abort();
    if (level_ == 0) ReleaseTransactionLocks();
    if (checkPointCount_ != 0 && aborted == 0) counters_.clear();
    if (checkPointCount_ != 0 && aborted > 0 && !counters_.empty()) counters_.pop_back();
    ResetSealAtLevelZero();
    return ERR_ZR_VALIDATOR_REJECTED;
  }
  const int result = _Commit();
  // The outermost level's end, committed or rolled back, frees what the
  // transaction locked.
  if (level_ == 0) ReleaseTransactionLocks();
  if (checkPointCount_ != 0 && result >= 0) {
    if (result > 0 && counters_.size() >= 2) {
      const uint32_t finished = counters_.back();
      counters_.pop_back();
      // The operations of a committed inner level now belong to the level around it: with counters
      // 3 and 2, the inner commit leaves a single 5. Nothing of the count is lost, so the outer
      // level reaches its checkpoint in time.
      counters_.back() += finished;
    } else if (result == 0) {
      counters_.clear();
    }
  }
  ResetSealAtLevelZero();
  return result;
}

int ZrTransactionResource::Abort() {
  LevelLock lock("ZrTransactionResource::Abort", this);
  const int result = _Abort();
  if (level_ == 0) ReleaseTransactionLocks();
  if (checkPointCount_ != 0) {
    if (result == 0) counters_.clear();
    else if (result > 0 && !counters_.empty()) counters_.pop_back();
  }
  ResetSealAtLevelZero();
  return result;
}

int ZrTransactionResource::Prepare() {
  LevelLock lock("ZrTransactionResource::Prepare", this);
  // A validation that fails for whatever reason is a vote of no. Nothing is rolled back here; that
  // is left to the caller's Abort.
  if (Validate() < 0) return ZrVoteNo;
  return _Prepare();
}

int ZrTransactionResource::CheckPoint() {
  int result = 0;
  {
    LevelLock lock("ZrTransactionResource::CheckPoint", this);
    result = _CheckPoint();
    // Counting starts afresh for the innermost level once its work is checkpointed; after a
    // failure the count stays.
    if (result > 0 && checkPointCount_ != 0 && !counters_.empty()) counters_.back() = 0;
  }
  return WaitForDurability(result);
}

// Appends the reference and from time to time compacts the list, so that it stays proportional to
// the distinct objects. countedRising_ is the length of the strictly rising front: after 1, 2, 3
// it is 3; a further 2 leaves it at 3 with a size of 4, and from then on it stops growing until
// the list is compacted.
void ZrTransactionResource::NoteCountedLock(const ZrRef& ref) {
  auto before = [](const ZrRef& a, const ZrRef& b) {
    return a.id.high != b.id.high ? a.id.high < b.id.high : a.id.low < b.id.low;
  };
  std::lock_guard<std::mutex> hold(countedMutex_);
  // New objects are noted in the order of their identifiers: the list's
  // strictly rising front grows with each note above its last one.
  const bool rises =
      countedRising_ == countedLocks_.size() && (countedLocks_.empty() || before(countedLocks_.back(), ref));
  countedLocks_.push_back(ref);
  if (rises) ++countedRising_;
  if (countedLocks_.size() < countedLimit_) return;
  // Objects locked and unlocked again and again are kept once; the limit
  // grows with the distinct objects, so each note costs a constant share.
  // A list that rises strictly all through is sorted and unique already.
  if (countedRising_ != countedLocks_.size()) {
    auto same = [](const ZrRef& a, const ZrRef& b) { return a.id.low == b.id.low && a.id.high == b.id.high; };
    // A list that has equal neighbours but is otherwise in order needs no sort, only the removal
    // of duplicates. unique drops neighbours alone, so the list must be sorted by then.
    if (!std::is_sorted(countedLocks_.begin(), countedLocks_.end(), before))
      std::sort(countedLocks_.begin(), countedLocks_.end(), before);
    countedLocks_.erase(std::unique(countedLocks_.begin(), countedLocks_.end(), same), countedLocks_.end());
    countedRising_ = countedLocks_.size();
  }
  // With 1000 distinct references left, the next compaction comes at 2000 entries, or at the first
  // limit if that is higher. Without the doubling, a list of distinct objects would be compacted
  // at every further note.
  countedLimit_ = std::max(kCountedFirstLimit, 2 * countedLocks_.size());
}

std::vector<ZrRef> ZrTransactionResource::TakeCountedLocks() {
  std::lock_guard<std::mutex> hold(countedMutex_);
  std::vector<ZrRef> refs;
  // The swap hands out the whole list in constant time while the mutex is held. The rising length
  // must return to 0 with it, or the next notes would not count as rising.
  refs.swap(countedLocks_);
  countedLimit_ = kCountedFirstLimit;
  countedRising_ = 0;
  return refs;
}

// Returns the storage of a list taken by TakeCountedLocks for reuse; its contents are dropped. It
// is declined when it is too large to keep, when new locks were noted meanwhile, or when the
// present list has at least as much room.
void ZrTransactionResource::GiveBackCountedLocks(std::vector<ZrRef>& refs) {
  if (refs.capacity() > kCountedKeptRoom) return;
  std::lock_guard<std::mutex> hold(countedMutex_);
  if (!countedLocks_.empty() || countedLocks_.capacity() >= refs.capacity()) return;
  refs.clear();
  countedLocks_.swap(refs);
}

// Counts for the innermost level and makes the checkpoint when the count reaches the limit: with a
// limit of 3 the third operation makes it. The caller then gets a warning in place of 0, so a
// positive result still means that the operation was registered.
int ZrTransactionResource::CountOperation() {
  if (checkPointCount_ == 0 || counters_.empty()) return 0;
  if (++counters_.back() < checkPointCount_) return 0;
  const int result = CheckPoint();
  return result < 0 ? result : WRN_ZR_CHECKPOINTED;
}

// -- Collecting

int ZrTransactionResource::RegisterStore(ZrObject* object) {
  if (object == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // While nested resources exist, the last one collects. The call repeats there until it reaches a
  // resource without nested ones; the other register methods pass on in the same way.
  if (!nested_.empty()) return nested_.back()->RegisterStore(object);
  // The reference is taken only where it is used: a store written through
  // at once needs it only for the refresh at an abort.
  ZrRef reference;
  if (!Collects()) {
    if (refreshOnAbort_ != 0) touched_.Add(object->GetID(reference));
    return WRN_ZR_SHADOW_WRITE_THROUGH;
  }
  object->GetID(reference);
  uint32_t position = 0;
  // A store cancels an earlier delete of the same object. The delete entry goes first, so the
  // object does not stand in both lists.
  if (deleteList_.Find(reference, position) == 0) {
    const int removed = deleteList_.Delete(position, 0);
    if (removed < 0) {
      if (refreshOnAbort_ != 0) touched_.Add(reference);
      return removed;
    }
  }
  if (storeList_.Find(object, position) != 0) {
    // The list holds a reference of its own, taken before the insertion and given back if that
    // fails. An object already listed gets no second one, as each entry is forgotten once.
    object->Remember();
    const int inserted = storeList_.Insert(position, &object);
    if (inserted < 0) {
      object->Forget(kNoLock, kNoWatch);
      return inserted;
    }
  }
  if (refreshOnAbort_ != 0) touched_.Add(reference);
  return 0;
}

int ZrTransactionResource::RegisterDeleteRef(const ZrRef& reference) {
  if (!nested_.empty()) return nested_.back()->RegisterDeleteRef(reference);
  if (!Collects()) return WRN_ZR_SHADOW_WRITE_THROUGH;
  uint32_t position = 0;
  // A reference already listed is not entered again, but the call still counts towards the
  // automatic checkpoint. A failed insertion returns before the count.
  if (deleteList_.Find(reference, position) != 0) {
    ZrRef copy = reference;
    const int inserted = deleteList_.Insert(position, &copy);
    if (inserted < 0) return inserted;
  }
  return CountOperation();
}

int ZrTransactionResource::RegisterDelete(ZrObject* object) {
  if (object == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (!nested_.empty()) return nested_.back()->RegisterDelete(object);
  if (!Collects()) return WRN_ZR_SHADOW_WRITE_THROUGH;
  uint32_t position = 0;
  if (storeList_.Find(object, position) == 0) {
    // The list compares by identifier, so the listed object may be another one in memory than the
    // argument. The reference was taken on the listed one and must be given back there; the
    // pointer is read before its slot is deleted.
    ZrObject* listed = storeList_.At(position);
    storeList_.Delete(position, 0);
    listed->Forget(kNoLock, kNoWatch);
  }
  ZrRef reference;
  object->GetID(reference);
  return RegisterDeleteRef(reference);
}

// Drops a pending store of the object in either case; only with the flag is a delete entered too.
// It neither asks Collects nor counts an operation for the checkpoints.
int ZrTransactionResource::DeleteODMGObject(ZrObject* object, unsigned short flag) {
  if (object == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (!nested_.empty()) return nested_.back()->DeleteODMGObject(object, flag);
  // With the flag the object is deleted by reference at commit; its class
  // is the one its object-space entry names.
  ZrRef reference;
  if (flag != 0) {
    reference.id = object->GetObjectId();
    ZrObjectRegistry* registry = ZrGetObjectRegistry(base_);
    ZrPtr2SurrTuple* entry = registry != nullptr ? registry->EntryOf(this, object, reference.id) : nullptr;
    // The class is found before either list changes, so this error leaves both lists as they were.
    if (entry == nullptr || entry->handle == nullptr || entry->handle->IsInvalid() != 0) return ERR_ZR_NO_SPACE_ENTRY;
    reference.classId = entry->handle->GetDescId();
  }
  uint32_t position = 0;
  if (storeList_.Find(object, position) == 0) {
    ZrObject* listed = storeList_.At(position);
    storeList_.Delete(position, 0);
    listed->Forget(kNoLock, kNoWatch);
  }
  if (flag != 0 && deleteList_.Find(reference, position) != 0) {
    const int inserted = deleteList_.Insert(position, &reference);
    if (inserted < 0) return inserted;
  }
  return 0;
}

// The answers of a resource without these lists: the getters give null, and adding or removing an
// index service succeeds without any effect.
ZrStoreDeleteQueue* ZrTransactionResource::GetStoreDeleteQueue() { return nullptr; }
ZrTransIndexServiceList* ZrTransactionResource::GetIndexServiceList() { return nullptr; }
int ZrTransactionResource::AddIndexService(ZrIndexService*) { return 0; }
int ZrTransactionResource::RemoveIndexService(ZrIndexService*) { return 0; }

ZrBufInfo* ZrTransactionResource::RegisterBuffer(ZrObjId& id, unsigned short& exists, uint32_t initialDataLength,
                                                 unsigned short mode, short level) {
  exists = 0;
  // Until InitBufferCollection has made the collection there is no buffer to give. Null together
  // with exists at 0 tells that to the caller; the other buffer methods then do nothing or answer
  // 0.
  if (buffers_ == nullptr) return nullptr;
  return buffers_->Register(id, BufferLevel(level), exists, initialDataLength, mode);
}

void ZrTransactionResource::ReleaseBuffer(ZrBufInfo* info) {
  if (buffers_ != nullptr) buffers_->Release(info);
}

int ZrTransactionResource::DownLevelBuffer(ZrBufInfo* info, short level) {
  if (buffers_ != nullptr) buffers_->DownLevel(info, level);
  return 0;
}

int ZrTransactionResource::ReleaseDependBuffers(const ZrObjId& id, std::vector<ZrObjId>* released) {
  return buffers_ != nullptr ? buffers_->ReleaseDependBuffers(id, released) : 0;
}

unsigned short ZrTransactionResource::IsSurrInBufferCollection(const ZrObjId& id, uint32_t& count) {
  count = 0;
  return buffers_ != nullptr ? buffers_->IsSurrInBufferCollection(id, count) : 0;
}

// -- Defaults

int ZrTransactionResource::SetRefreshOnAbort(unsigned short on) {
  // Refused while a level is open: touched objects are noted only while the switch is on, so a
  // change halfway would leave the set for the abort incomplete.
  if (level_ > 0) return ERR_ZR_TRANSACTION_RUNNING;
  refreshOnAbort_ = on;
  return 0;
}

int ZrTransactionResource::SetCheckPointCount(unsigned short count) {
  // Begin pushes a counter only while checkpoints are on. A change inside a transaction would
  // leave fewer or more counters than open levels. A count of 0 turns the automatic checkpoints
  // off.
  if (level_ > 0) return ERR_ZR_TRANSACTION_RUNNING;
  checkPointCount_ = count;
  counters_.clear();
  return 0;
}

int ZrTransactionResource::SetLockSpec(const ZrLockSpec* spec) {
  // The copy is made before the old spec is deleted, so the caller may pass the very spec the
  // resource holds now. SetWatchSpec keeps the same order.
  ZrLockSpec* copy = spec != nullptr ? new ZrLockSpec(*spec) : nullptr;
  delete lock_;
  lock_ = copy;
  return 0;
}

int ZrTransactionResource::SetWatchSpec(const ZrWatchSpec* spec) {
  ZrWatchSpec* copy = spec != nullptr ? new ZrWatchSpec(*spec) : nullptr;
  delete watch_;
  watch_ = copy;
  return 0;
}

// The marker gives no lock, null gives the resource's default, and any other pointer stands for
// itself. A spec whose mode is NONE is reported as null as well, so callers need to test only for
// null.
const ZrLockSpec* ZrTransactionResource::GetEffectiveLockSpec(const ZrLockSpec* spec) const {
  if (spec == kNoLock) return nullptr;
  if (spec == nullptr) spec = lock_;
  return spec != nullptr && spec->GetMode() != NONE ? spec : nullptr;
}

const ZrWatchSpec* ZrTransactionResource::GetEffectiveWatchSpec(const ZrWatchSpec* spec) const {
  if (spec == kNoWatch) return nullptr;
  if (spec == nullptr) spec = watch_;
  return spec != nullptr && spec->watchMode != 0 ? spec : nullptr;
}

int ZrTransactionResource::SetModelSpec(const ZrTransactionModelSpec* spec) {
  // The old description goes in every case, and with it the bits that ChangeModelBits had set. A
  // null spec, or a lack of memory, leaves the resource without one.
  delete model_;
  model_ = nullptr;
  if (spec == nullptr) return 0;
  // The kernel bits are masked out, so a spec passed in here cannot set them.
  model_ = new (std::nothrow) ZrTransactionModelDesc(spec->GetFlags() & ~ZR_MODEL_KERNEL_BITS);
  if (model_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  model_->owner = transaction_;
  if (const ZrODMG_ModellSpec* odmg = const_cast<ZrTransactionModelSpec*>(spec)->cast2ZrODMG_ModellSpec()) {
    if (odmg->GetLockSpec() != nullptr) {
      model_->hasLock = true;
      // Lock and watch are copied by value; the description does not depend on the spec's
      // lifetime.
      model_->lock = *odmg->GetLockSpec();
    }
    if (odmg->GetWatchSpec() != nullptr) {
      model_->hasWatch = true;
      model_->watch = *odmg->GetWatchSpec();
    }
  }
  return 0;
}

void ZrTransactionResource::ChangeModelBits(uint32_t bits, bool on) {
  if (model_ == nullptr) {
    // A missing description has no bits set, so clearing needs none. Setting makes one first;
    // without memory the change is dropped without a report.
    if (!on) return;
    model_ = new (std::nothrow) ZrTransactionModelDesc(0);
    if (model_ == nullptr) return;
    model_->owner = transaction_;
  }
  model_->flags = on ? model_->flags | bits : model_->flags & ~bits;
}

int ZrTransactionResource::SetAccessPatternBufferCache(int32_t size, int32_t percent) {
  // Sizes from 0 up are taken, as is -2, which asks InitBufferCollection for a default. Any other
  // negative size keeps the present one, and only the swap-out number is worked out anew.
  if (size >= 0 || size == -2) cacheSize_ = size;
  if (cacheSize_ > 0) {
    // The percentage as a number of buffers: a size of 50 at 20 percent gives 10. A size of 3
    // gives 0 after the division and is raised to 1, so a cache in use has a swap-out number above
    // 0. The product is formed in 64 bits, since a large size times the percentage can exceed 32.
    swapOut_ = static_cast<int32_t>(static_cast<int64_t>(cacheSize_) * percent / 100);
    if (swapOut_ == 0) swapOut_ = 1;
  }
  return 0;
}

// The steps depend on their order: the cache size must be settled before Init receives it, and the
// model bits change only after Init has succeeded. A later call keeps the collection and
// initialises it again.
int ZrTransactionResource::InitBufferCollection(uint32_t spareBuffers, uint32_t growth, uint32_t headerLength,
                                                uint32_t initialData) {
  // 1. The collection, with the base's thread manager.
  if (buffers_ == nullptr) {
    ZrThreadMgr* threads = base_ != nullptr ? base_->ThreadMgr() : nullptr;
    buffers_ = new (std::nothrow) ZrBufferCollection(threads, this, static_cast<uint16_t>(spareBuffers));
    if (buffers_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  }
  // 2. The configuration's cache values when the parameters gave none.
  if (cacheSize_ < 0) {
    const CacheKeys& keys = BufferCacheKeys();
    // Only a caller that asked with -2 and finds no configured size gets the default of 50
    // buffers. In the other cases the values read from the configuration are applied.
    if (!keys.hasSize && cacheSize_ == -2) {
      cacheSize_ = -1;
      SetAccessPatternBufferCache(50, keys.percent);
    } else if (keys.size >= 0 || keys.percent > 0) {
      SetAccessPatternBufferCache(keys.size, keys.percent);
    }
  }
  // 3. The header length of the collection (14 for a repair transaction).
  const bool repair = transaction_ != nullptr && (transaction_->GetFlags() & ZrTransaction::kRepair) != 0;
  headerLength_ = repair ? 14 : headerLength;
  int result = buffers_->Init(static_cast<int32_t>(growth), static_cast<uint16_t>(headerLength_), initialData,
                              cacheSize_ > 0 ? cacheSize_ : 0);
  if (result != 0) return result;
  // 4. The model bits of the configuration.
  const NestingKeys& keys = ModelKeys();
  // The configuration overrides what the model spec said about these two bits, in both directions;
  // a negative value leaves them alone.
  if (keys.noNesting >= 0) ChangeModelBits(ZR_MODEL_NO_IMPLICIT_NESTING, keys.noNesting > 0);
  if (keys.noShadow >= 0) ChangeModelBits(ZR_MODEL_NO_SHADOW_INDEXES, keys.noShadow > 0);
  // 5. Storage clustering of a server's database.
  if (base_ != nullptr && base_->GetCommMode() == ZrCommServer) {
    ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    if (config != nullptr) {
      char buffer[1025] = "";
      const char* value = buffer;
      // The setting of this very database is looked up first, the top-level one only if that
      // fails. The null ends the path. The value pointer is set back to the buffer before the
      // second lookup, so nothing from the first one remains.
      const char* path[] = {"databases", base_->GetLogicalName().StrGet(), nullptr};
      int found = config->Get("storageClusteringPattern", value, path);
      if (found != 0) {
        value = buffer;
        found = config->Get("storageClusteringPattern", value, nullptr);
      }
      // Any value found other than "none" turns clustering on. Without a value the bit stays as it
      // was.
      if (found == 0 && ZrString(value) != ZrString("none")) ChangeModelBits(ZR_MODEL_STORAGE_CLUSTERING, true);
    }
  }
  return 0;
}

int ZrTransactionResource::ActivateAccessPattern(const ZrString& name) {
  ZrAdmin* admin = base_ != nullptr ? base_->GetAdmin() : nullptr;
  return admin != nullptr ? admin->ActivateAccessPattern(this, name) : 0;
}

// -- Objects

int ZrTransactionResource::ForgetObject(const ZrRef& reference, ZrObject* object, short force) {
  // An identifier of zero in both parts has no entry to remove.
  if (object == nullptr || (reference.id.low == 0 && reference.id.high == 0)) return 0;
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base_);
  if (registry == nullptr) return 0;
  // The entry goes in every case: the space must not point at an object
  // that no longer exists. A release and the removal are one request.
  if (force != 0 || (GetModelFlags() & ZR_MODEL_KEEP_SERVER_COPIES) == 0)
    return registry->ReleaseAndForget(this, reference.id, object, true);
  // Reached only when force is 0 and the model keeps server copies: the entry goes, but no release
  // is requested.
  return registry->ForgetEntry(this, reference.id, object);
}

int ZrTransactionResource::LoadObject(ZrObject* object) {
  // Without this model bit there is nothing to do here, and the call succeeds.
  if ((GetModelFlags() & ZR_MODEL_NO_IMPLICIT_LOADING) == 0) return 0;
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base_);
  return registry != nullptr ? registry->ReleaseObject(this, object) : ERR_ZR_NOT_IMPLEMENTED;
}

// On success the caller owns the buffer and ends it with UngetObjectBuffer. The reference is
// changed as well: it takes the dictionary's class, then the identifier and class stored in the
// record. On an error the buffer is null, but the reference may already have changed.
int ZrTransactionResource::GetObjectBuffer(ZrRef& reference, ZrPersClassBuffer*& buffer, unsigned short flag) {
  buffer = nullptr;
  if (flag == 0) return ERR_ZR_NOT_IMPLEMENTED;
  ZrAdmin* admin = base_ != nullptr ? base_->GetAdmin() : nullptr;
  ZrBucket* bucket = nullptr;
  if (admin == nullptr || admin->GetBucket(reference.classId, bucket) < 0 || bucket == nullptr)
    return ERR_ZR_NO_BUCKET;
  ZrClassDict* dict = base_->GetDictionary();
  if (dict == nullptr) return ERR_ZR_NO_CLASS;
  ZrMetaType* desc = nullptr;
  int result = dict->GetDesc(desc, static_cast<unsigned long>(reference.classId.number));
  if (result < 0) return result;
  ZrMetaPersClass* persClass = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
  if (persClass == nullptr) return ERR_ZR_NOT_PERSISTENT;
  const ZrClassId& classId = persClass->GetDatabaseClassId();
  reference.classId = classId;
  auto* read = new (std::nothrow) ZrPersClassBuffer(this, FLAT);
  if (read == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  result = admin->Get(read, reference, nullptr, nullptr, 0, flag, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                      bucket);
  // The pointer is tested again, since the read is handed the buffer variable. A result without
  // error but with no buffer ends below as an internal error.
  if (result >= 0 && read != nullptr) {
    ZrRecordHeader header;
    read->ReadHeader(header);
    const ZrRef stored = header.GetRef();
    reference.id = stored.id;
    reference.classId = stored.classId;
    // Another class number means another class, which cannot be converted. The same number with
    // another version can.
    if (header.classNumber != classId.number) {
      result = ERR_ZR_CLASS_MISMATCH;
    } else if (header.classVersion != classId.version) {
      // A record of another version is converted into the layout of the
      // dictionary's description, as a load converts it.
      ZrMgr* registry = admin->GetZrMgr();
      const int converted =
          registry != nullptr ? registry->ConvertObject(this, nullptr, reference, persClass, read, 4, 0)
                              : ERR_ZR_VERSION_MISMATCH;
      // A conversion counts only if the reference then names the wanted version: for a record of
      // version 2 and a dictionary at version 3 it must say 3 afterwards.
      if (converted < 0) result = converted;
      else if (reference.classId.version != classId.version) result = ERR_ZR_VERSION_MISMATCH;
    }
  }
  if (result < 0 || read == nullptr) {
    delete read;
    return result < 0 ? result : ERR_ZR_INTERNAL;
  }
  buffer = read;
  return result;
}

void ZrTransactionResource::UngetObjectBuffer(ZrPersClassBuffer*& buffer) {
  delete buffer;
  buffer = nullptr;
}

// -- Read consistency

int ZrTransactionResource::nts_AddReadConsistentObject(const ZrRef& reference) {
  // Takes no lock itself: the caller must hold the resource's section, as both
  // AddReadConsistentObject methods do. The set is made at the first use, so a resource without
  // such objects has none.
  if (readConsistent_ == nullptr) readConsistent_ = new (std::nothrow) ZrUniqueRefs;
  if (readConsistent_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  return readConsistent_->Add(reference);
}

int ZrTransactionResource::AddReadConsistentObject(const ZrRef& reference) {
  ZrAutoSync sync(this);
  return nts_AddReadConsistentObject(reference);
}

int ZrTransactionResource::AddReadConsistentObject(ZrObject* object) {
  if (object == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrRef reference;
  object->GetID(reference);
  {
    ZrAutoSync sync(this);
    const int added = nts_AddReadConsistentObject(reference);
    // Any answer other than 0 ends the call before a link is taken on the object.
    if (added != 0) return added;
  }
  // The set's link, noted for the drop of the set; none at the link
  // count's maximum.
  if (object->Remember() < 0) return 0;
  ZrAutoSync sync(this);
  uint32_t position = 0;
  if (readConsistentLinks_.Find(object, position) != 0 && readConsistentLinks_.Insert(position, &object) < 0)
    object->Forget(kNoLock, kNoWatch);
  return 0;
}

unsigned short ZrTransactionResource::IsReadConsistentObject(const ZrRef& reference) const {
  return readConsistent_ != nullptr && readConsistent_->Contains(reference) != 0;
}

uint32_t ZrTransactionResource::GetNumReadConsistentObjects() const {
  return readConsistent_ != nullptr ? readConsistent_->GetNum() : 0;
}

// -- Stamps, seal, open mode

int ZrTransactionResource::GetTransactionSeal(ZrSeal& seal) {
  if (IsTransactionSealSet() == 0) {
    ZrAdmin* admin = base_ != nullptr ? base_->GetAdmin() : nullptr;
    ZrMgr* registry = admin != nullptr ? admin->GetZrMgr() : nullptr;
    if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
    ZrSeal fresh;
    const int made = registry->GetTransactionSeal(fresh);
    if (made < 0) return made;
    // Stored only after success, so a failed attempt leaves the seal unset and the next call asks
    // again. Later calls return the same seal until the outermost level ends.
    seal_ = fresh;
  }
  seal = seal_;
  return 0;
}

unsigned short ZrTransactionResource::IsTransactionSealSet() const { return seal_ != ZrSeal() ? 1 : 0; }

int ZrTransactionResource::SetOpenAccessMode(unsigned short mode) {
  openAccessMode_ = mode;
  // Either of the two bits allows changes: 516 is 0x204 and contains 0x4, so it does. It is also
  // the only mode passed on to the base.
  mayModify_ = (mode & 0x6) != 0;
  if (mode == 516 && base_ != nullptr) base_->SetOpenMode(mode);
  return 0;
}

// -- Authorization

namespace {

// The resource whose accesses the calling thread makes unchecked.
thread_local const ZrTransactionResource* t_unchecked = nullptr;

}  // namespace

ZrUncheckedScope::ZrUncheckedScope(const ZrTransactionResource* resource)
    : previous_(t_unchecked) {
  // The previous resource is saved first, so scopes can nest: with one for A around one for B, the
  // end of the inner scope makes A unchecked again. The variable belongs to the thread, so a scope
  // must end on the thread that began it, innermost first.
  t_unchecked = resource;
}

ZrUncheckedScope::~ZrUncheckedScope() { t_unchecked = previous_; }

// The cheap answers come first: the thread's scope, then the bit that remembers an earlier
// decision. The administration is asked last, and without one no authorization is needed.
unsigned short ZrTransactionResource::NeedsAuthorization() {
  if (t_unchecked == this) return 0;
  const uint32_t model = GetModelFlags();
  if ((model & ZR_MODEL_AUTHORIZED) != 0) return 0;
  const uint32_t kernelResource = ZR_MODEL_KERNEL | ZR_MODEL_NO_SHADOW_INDEXES | ZR_MODEL_NO_IMPLICIT_NESTING;
  // All three model bits must be set, not just one. The decision is then noted in the model, so
  // later calls stop at the test above until the model description is replaced.
  if (openAccessMode_ == 516 && (model & kernelResource) == kernelResource) {
    ChangeModelBits(ZR_MODEL_AUTHORIZED, true);
    return 0;
  }
  if ((flags_ & (0x10000u | kInternal)) != 0) return 0;
  ZrAdmin* admin = base_ != nullptr ? base_->GetAdmin() : nullptr;
  return admin != nullptr ? admin->AuthorizationEnabled() : 0;
}

uint32_t ZrTransactionResource::GetReconnectMask() const {
  const uint32_t mask = ReconnectKey();
  // The configured mask wins as a whole; the two are not combined.
  return mask != 0 ? mask : GetModelFlags() & 0xFF00u;
}

// -- Collect lists

ZrCollectList* ZrTransactionResource::GetCollectList(ZrTLS* thread, unsigned short create) {
  // Gives the thread its list for this resource, or null. The first thread occupies the shared
  // list; a second one that comes while it is occupied gets a private list of its own. Bases that
  // are not remote have no collect lists.
  if (thread == nullptr || base_ == nullptr || base_->GetCommMode() != ZrCommRemote) return nullptr;
  ZrCollectList* shared = collectListHolder_.load();
  if (shared == nullptr && create != 0) {
    auto* made = new (std::nothrow) ZrCollectList(this, 0);
    if (made == nullptr) return nullptr;
    ZrCollectList* expected = nullptr;
    // Two threads may both find no shared list. One exchange succeeds; the other thread deletes
    // its own list and goes on with the winner's, which the failed exchange has put into expected.
    if (collectListHolder_.compare_exchange_strong(expected, made)) {
      shared = made;
    } else {
      delete made;
      shared = expected;
    }
  }
  ZrCollectList* current = thread->collectList;
  if (current != nullptr && current->GetResource() == this) return current;
  // A thread holds one list at a time: while it has one of another resource, it gets null here and
  // that one stays in place. With create at 0 only a list already held is returned.
  if (shared == nullptr || shared->GetOccupant() == thread || create == 0 || current != nullptr) return nullptr;
  ZrCollectList* result = shared;
  if (shared->TryToOccupy(thread) != 0) {
    result = new (std::nothrow) ZrCollectList(this, 1);
    if (result == nullptr) return nullptr;
    result->TryToOccupy(thread);
    ZrAutoSync sync(this);
    privateLists_.push_back(result);
  }
  thread->collectList = result;
  return result;
}

void ZrTransactionResource::UngetCollectList(ZrCollectList* list) {
  if (list == nullptr) return;
  ZrTLS* thread = ZrTLSMine();
  // The thread lets go of the list before it is cleared and perhaps deleted, so its pointer does
  // not outlive the list. A private list must not be used by the caller after this method.
  if (thread != nullptr && thread->collectList == list) thread->collectList = nullptr;
  list->ClearTLS();
  // Only the lists made for a thread that could not share (flag 1) are
  // kept in the private lists; the shared one stays without the search.
  if (list->GetFlag() == 0) return;
  ZrAutoSync sync(this);
  for (auto it = privateLists_.begin(); it != privateLists_.end(); ++it) {
    if (*it == list) {
      privateLists_.erase(it);
      delete list;
      return;
    }
  }
}

// Moves the state to the resource that takes this one's place. The two must be different: the
// replacement's model and buffers are deleted before the new ones arrive, and both extent locks
// are taken together.
void ZrTransactionResource::HandOverTo(ZrTransactionResource& replacement) {
  replacement.accessPatternId_ = accessPatternId_;
  replacement.transaction_ = transaction_;
  ZrBase::TransactionResourcesChanged();
  replacement.attached_ = attached_;
  replacement.serverTransaction_ = serverTransaction_;
  registered_ = 0;
  delete replacement.model_;
  replacement.model_ = model_;
  // Set to null because the description now belongs to the replacement; otherwise both destructors
  // would delete it. The buffers are handled the same way and are told of their new owner.
  model_ = nullptr;
  replacement.cacheSize_ = cacheSize_;
  replacement.swapOut_ = swapOut_;
  replacement.headerLength_ = headerLength_;
  delete replacement.buffers_;
  replacement.buffers_ = buffers_;
  buffers_ = nullptr;
  if (replacement.buffers_ != nullptr) replacement.buffers_->SetOwner(&replacement);
  // Takes both locks at once without a fixed order and without the risk of a deadlock, also when
  // another thread locks the same two tables the other way round.
  std::scoped_lock tables(extentsLock_, replacement.extentsLock_);
  extents_.swap(replacement.extents_);
}

// ---- The extent table

int ZrTransactionResource::RegisterExtent(ZrAllSet* extent, short tolerate) {
  if (extent == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The table holds plain pointers and does not own the extents, so an extent must be unregistered
  // before it ends. One already entered is not entered twice; tolerate decides whether that is a
  // success or an error.
  std::lock_guard<std::mutex> table(extentsLock_);
  for (ZrAllSet* entered : extents_)
    if (entered == extent) return tolerate != 0 ? 0 : ERR_ZR_NOT_ALLOWED;
  extents_.push_back(extent);
  return 0;
}

unsigned short ZrTransactionResource::UnregisterExtent(ZrAllSet* extent) {
  std::lock_guard<std::mutex> table(extentsLock_);
  for (auto it = extents_.begin(); it != extents_.end(); ++it) {
    if (*it == extent) {
      extents_.erase(it);
      return 1;
    }
  }
  return 0;
}

int ZrTransactionResource::ResetExtentCursors() {
  std::lock_guard<std::mutex> table(extentsLock_);
  int result = 0;
  for (ZrAllSet* extent : extents_) {
    // An empty entry is reported but does not stop the loop: the remaining cursors are still
    // reset.
    if (extent == nullptr)
      result = ERR_ZR_NO_EXTENT_ENTRY;
    else
      extent->ResetCursor();
  }
  return result;
}

void ZrTransactionResource::SetListItem(ZrTransResListItem* item) {
  listItem_ = item;
  if (item == nullptr) return;
  // Handles name a resource by its list item: the extents entered while the
  // resource had another one (it left its transaction for a reconnect, or
  // they were handed over from the resource it replaces) name it again, so
  // that an extent ending before its next use leaves the table.
  std::lock_guard<std::mutex> table(extentsLock_);
  // The new item is already in place when the extents ask for it. They are called with the table's
  // lock held, which is not recursive, so their code must not register or unregister an extent
  // here; the same holds for the calls in ResetExtentCursors and ReleaseExtentBuckets.
  for (ZrAllSet* extent : extents_)
    if (extent != nullptr) extent->RejoinResource(this);
}

void ZrTransactionResource::ReleaseExtentBuckets() {
  std::lock_guard<std::mutex> table(extentsLock_);
  for (ZrAllSet* extent : extents_)
    if (extent != nullptr) extent->ReleaseBucket();
}

unsigned short ZrTransactionResource::IsExtentRegistered(const ZrAllSet* extent) const {
  std::lock_guard<std::mutex> table(extentsLock_);
  // Compares addresses only and does not look into the extent.
  for (const ZrAllSet* entered : extents_)
    if (entered == extent) return 1;
  return 0;
}

uint32_t ZrTransactionResource::GetNumExtents() const {
  std::lock_guard<std::mutex> table(extentsLock_);
  // The number holds for the moment of the call; once the lock is released another thread may
  // change the table.
  return static_cast<uint32_t>(extents_.size());
}

// ---- The kinds: their level bodies belong to the storage side.

