// The transaction resource: one database's part of a transaction. It counts
// the nesting levels of that database under the base's lock, validates the
// outermost commit, checkpoints after a count of operations, collects the
// objects to store and the references to delete, keeps the default lock and
// watch requests, the transaction model, the buffer-cache values, the
// stamps and seal, the read-consistent set and the collect lists of remote
// bases. The two kinds (shadow and batch) begin, commit and abort a level
// in their own way; here their level slots are pure. Also the transaction
// model settings and the sorted store and delete lists.
#ifndef ZRTRARES_H
#define ZRTRARES_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "zrcrits.h"
#include "zrint64.h"
#include "zrlists.h"
#include "zrobjid.h"
#include "zrseal.h"
#include "zrvarray.h"
#include "zrwatch.h"

class ZrAllSet;
class ZrBase;
class ZrBufInfo;
class ZrBufferCollection;
class ZrCollectList;
class ZrExcMgr;
class ZrIndexService;
class ZrObject;
class ZrObjectSpace;
class ZrPersClassBuffer;
class ZrStoreDeleteQueue;
class ZrString;
class ZrTLS;
class ZrTransaction;
class ZrTransactionValidatorInterface;
class ZrTransIndexServiceList;
class ZrTransResListItem;
class FileTransactionManager;
class TransactionManager;

// Bits of the transaction model word.
const uint32_t ZR_MODEL_KEEP_SERVER_COPIES = 0x1;
const uint32_t ZR_MODEL_NO_LOCK_COUNTING = 0x2;
const uint32_t ZR_MODEL_HAS_LOCK = 0x4;
const uint32_t ZR_MODEL_HAS_WATCH = 0x8;
const uint32_t ZR_MODEL_NO_IMPLICIT_NESTING = 0x10;
const uint32_t ZR_MODEL_NO_SHADOW_INDEXES = 0x20;
const uint32_t ZR_MODEL_NO_IMPLICIT_LOADING = 0x40;
const uint32_t ZR_MODEL_SHADOW_CHANGE_OPEN = 0x80;
const uint32_t ZR_MODEL_SAVE_FILTER = 0x100;
const uint32_t ZR_MODEL_OPTIMISTIC = 0x10000;
const uint32_t ZR_MODEL_START_STAMP = 0x20000;
const uint32_t ZR_MODEL_TIME_STAMP = 0x40000;
const uint32_t ZR_MODEL_STORAGE_CLUSTERING = 0x80000;
const uint32_t ZR_MODEL_AUTHORIZED = 0x40000000;
const uint32_t ZR_MODEL_KERNEL = 0x80000000;
// The bits only the kernel sets: a word taken in from an application or a
// peer loses them.
const uint32_t ZR_MODEL_KERNEL_BITS = ZR_MODEL_AUTHORIZED | ZR_MODEL_KERNEL;

class ZrODMG_ModellSpec;

// A transaction model: one flags word. A word given by an application loses
// the kernel's own bits.
class ZrTransactionModelSpec {
 public:
  explicit ZrTransactionModelSpec(uint32_t flags = 0) : flags_(flags & ~ZR_MODEL_KERNEL_BITS) {}
  virtual ~ZrTransactionModelSpec() = default;
  virtual ZrODMG_ModellSpec* cast2ZrODMG_ModellSpec() { return nullptr; }

  int DisableLockAndWatchCounting(unsigned short on) { return Set(ZR_MODEL_NO_LOCK_COUNTING, on); }
  int DisableImplicitNesting(unsigned short on) { return Set(ZR_MODEL_NO_IMPLICIT_NESTING, on); }
  int DisableShadowIndexes(unsigned short on) { return Set(ZR_MODEL_NO_SHADOW_INDEXES, on); }
  int SetNoImplicitLoading() { return Set(ZR_MODEL_NO_IMPLICIT_LOADING, 1); }
  int SetSaveFilterForReconnect(unsigned short on) { return Set(ZR_MODEL_SAVE_FILTER, on); }
  int SetOptimistic(unsigned short on) { return Set(ZR_MODEL_OPTIMISTIC, on); }
  int EnableStartStampRetrieval(unsigned short on) { return Set(ZR_MODEL_START_STAMP, on); }
  int EnableTimeStampRetrievalInMS(unsigned short on) { return Set(ZR_MODEL_TIME_STAMP, on); }
  unsigned short IsStartStampRetrievalEnabled() const { return (flags_ & ZR_MODEL_START_STAMP) != 0; }
  unsigned short IsTimeStampRetrievalInMSEnabled() const { return (flags_ & ZR_MODEL_TIME_STAMP) != 0; }

  uint32_t GetFlags() const { return flags_; }

 protected:
  int Set(uint32_t bit, unsigned short on) {
    flags_ = on != 0 ? flags_ | bit : flags_ & ~bit;
    return 0;
  }
  uint32_t flags_;
};

// A model with a lock and a watch request, both owned.
class ZrODMG_ModellSpec : public ZrTransactionModelSpec {
 public:
  ZrODMG_ModellSpec(uint32_t flags, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  ~ZrODMG_ModellSpec() override;
  ZrODMG_ModellSpec* cast2ZrODMG_ModellSpec() override { return this; }

  const ZrLockSpec* GetLockSpec() const { return lock_; }
  const ZrWatchSpec* GetWatchSpec() const { return watch_; }

 private:
  ZrODMG_ModellSpec(const ZrODMG_ModellSpec&) = delete;
  ZrODMG_ModellSpec& operator=(const ZrODMG_ModellSpec&) = delete;

  ZrLockSpec* lock_ = nullptr;
  ZrWatchSpec* watch_ = nullptr;
};

// A resource's model: the flags word and the model's lock and watch with
// the owner transaction they are held for.
class ZrTransactionModelDesc {
 public:
  explicit ZrTransactionModelDesc(uint32_t flags = 0) : flags(flags) {}

  uint32_t flags;
  bool hasLock = false;
  ZrLockSpec lock;
  int32_t lockUser = -3;  // any user
  bool hasWatch = false;
  ZrWatchSpec watch;
  ZrTransaction* owner = nullptr;  // not owned
};

// Object pointers ordered by identifier: high part, then object number,
// ascending (descending when the store order is reversed). Every listed
// object holds one link, given back when the list goes.
class ZrObjectSortList : public ZrLList {
 public:
  explicit ZrObjectSortList(unsigned short descending = 0);
  ~ZrObjectSortList() override;
  // 0 and the position of the object, or -2026 and where it would go.
  int Find(ZrObject* object, uint32_t& position);
  ZrObject* At(uint32_t position);
  // Changes the order of an empty list.
  void SetDescending(unsigned short descending);
  // Empties the list, giving back every object's link.
  void Empty();

 private:
  static int CompareAscending(const ZrVArray*, void* key, void* element);
  static int CompareDescending(const ZrVArray*, void* key, void* element);
};

// References ordered by identifier, ascending.
class ZrRefSortList : public ZrLList {
 public:
  ZrRefSortList();
  int Find(const ZrRef& reference, uint32_t& position);

 private:
  static int Compare(const ZrVArray*, void* key, void* element);
};

class ZrTransactionResource : public ZrTransactionContext {
 public:
  // Kinds.
  static constexpr unsigned short kBatch = 0;
  static constexpr unsigned short kShadow = 1;

  ~ZrTransactionResource() override;
  ZrTransactionResource* cast2ZrTransactionResource() override { return this; }
  // The callback hub of this base's part of the transaction; without
  // handlers of its own it passes everything on to the base's hub.
  ZrExcMgr* GetExcMgr();
  // The object space through which the resource sees loaded objects.
  ZrObjectSpace* GetObjectSpace() const { return space_; }

  // ---- Virtual operations in slot order.
  virtual int RegisterStore(ZrObject* object);
  virtual int RegisterDeleteRef(const ZrRef& reference);
  virtual int RegisterDelete(ZrObject* object);
  // Takes the object off the store list; with the flag its reference,
  // with the class its object-space entry names (-2050 without entry or
  // class), joins the delete list. Like the three above it acts on the
  // deepest level.
  virtual int DeleteODMGObject(ZrObject* object, unsigned short flag);
  virtual int CountOperation();
  virtual int Clean() = 0;
  // Null and 0 here; the shadow kind has a queue and index services.
  virtual ZrStoreDeleteQueue* GetStoreDeleteQueue();
  virtual ZrTransIndexServiceList* GetIndexServiceList();
  virtual int AddIndexService(ZrIndexService* service);
  virtual int RemoveIndexService(ZrIndexService* service);
  // The buffer info of the object at a level (-1 the current one, -2 the
  // one below, which at level 0 stays -2) with one link, through the buffer
  // collection (register modes of zrbufcoll.h); null before the collection
  // is initialised.
  virtual ZrBufInfo* RegisterBuffer(ZrObjId& id, unsigned short& exists, uint32_t initialDataLength,
                                    unsigned short mode, short level);
  // The level that RegisterBuffer takes for `level`: -1 and -2 as above
  // resolved against the current level, any other as given.
  short BufferLevel(short level) const {
    if (level == -1) return static_cast<short>(level_);
    if (level == -2 && level_ > 0) return static_cast<short>(level_ - 1);
    return level;
  }
  // Drops one link of a buffer info.
  virtual void ReleaseBuffer(ZrBufInfo* info);
  // Moves a buffer info to a lower transaction level: the head of its
  // object's chain gets the level; 0.
  virtual int DownLevelBuffer(ZrBufInfo* info, short level);
  // The level operations of the kinds: _Begin answers the new level,
  // _Commit and _Abort the remaining one, _Prepare a vote.
  virtual int _Begin() = 0;
  virtual int _Prepare() = 0;
  virtual int _Commit() = 0;
  virtual int _Abort() = 0;
  virtual int _CheckPoint() = 0;

  // ---- Level operations, each under the base's lock named after it.
  int Begin();
  // -4018 (and the level aborted) when the validator rejects. An outermost
  // local commit (also through CheckPoint) answers once its recovery entry
  // is on disk: it waits for that after letting the base's lock go.
  int Commit();
  int Abort();
  int CheckPoint();
  // The objects on whose descriptors a client entry of this resource began
  // to count locks since the last release at the end of the outermost
  // level. That release visits only these descriptors, not every one of
  // the base (it would wait for those that other threads' stores occupy).
  void NoteCountedLock(const ZrRef& ref);
  // The noted objects, each once; the notes are cleared.
  std::vector<ZrRef> TakeCountedLocks();
  // A taken list whose objects were released: its room, when small, holds
  // the next notes if none came since, so that a run of transactions
  // allocates no list each.
  void GiveBackCountedLocks(std::vector<ZrRef>& refs);
  // 1 when the validator rejects, else the kind's vote.
  int Prepare();

  // ---- Defaults and settings.
  int SetRefreshOnAbort(unsigned short on);
  int SetCheckPointCount(unsigned short count);
  unsigned short GetCheckPointCount() const { return checkPointCount_; }
  unsigned short GetRefreshOnAbort() const { return refreshOnAbort_; }
  int SetLockSpec(const ZrLockSpec* spec);
  int SetWatchSpec(const ZrWatchSpec* spec);
  const ZrLockSpec* GetLockSpec() const { return lock_; }
  const ZrWatchSpec* GetWatchSpec() const { return watch_; }
  // The request an operation uses: (pointer)-1 none, null the default; mode
  // NONE or watch mode 0 none.
  const ZrLockSpec* GetEffectiveLockSpec(const ZrLockSpec* spec) const;
  const ZrWatchSpec* GetEffectiveWatchSpec(const ZrWatchSpec* spec) const;
  void SetValidator(ZrTransactionValidatorInterface* validator) { validator_ = validator; }
  ZrTransactionValidatorInterface* GetValidator() const { return validator_; }
  // Rebuilds the model descriptor from an application's model (the
  // kernel's bits of its word are not taken).
  int SetModelSpec(const ZrTransactionModelSpec* spec);
  ZrTransactionModelDesc* GetTransactionModel() const { return model_; }
  uint32_t GetModelFlags() const { return model_ != nullptr ? model_->flags : 0; }
  // Sets or clears model bits, creating the descriptor to set one.
  void ChangeModelBits(uint32_t bits, bool on);
  // A size of at least 0, or -2; swap-out = size x percent / 100 (0 -> 1).
  int SetAccessPatternBufferCache(int32_t size, int32_t percent);
  int32_t GetBufferCacheSize() const { return cacheSize_; }
  int32_t GetSwapOutCount() const { return swapOut_; }
  // Makes the buffer collection when missing and initialises it with the
  // bucket registry's settings and the cache size of the parameters or the
  // configuration's keys.
  int InitBufferCollection(uint32_t spareBuffers, uint32_t growth, uint32_t headerLength, uint32_t initialData);
  uint32_t GetHeaderLength() const { return headerLength_; }
  // The buffer collection (null until InitBufferCollection) and what the
  // resource forwards to it.
  ZrBufferCollection* GetBufferCollection() const { return buffers_; }
  int ReleaseDependBuffers(const ZrObjId& id, std::vector<ZrObjId>* released);
  unsigned short IsSurrInBufferCollection(const ZrObjId& id, uint32_t& count);
  // The base administration's ActivateAccessPattern (0 without one).
  int ActivateAccessPattern(const ZrString& name);
  void SetActiveAccessPatternId(unsigned short id) { accessPatternId_ = id; }
  unsigned short GetActiveAccessPatternId() const { return accessPatternId_; }

  // ---- Objects of the resource.
  // Releases the object through the bucket registry (unless force is 0 and
  // the model keeps server copies, 0x1); the object space's entry goes with
  // the object manager.
  int ForgetObject(const ZrRef& reference, ZrObject* object, short force);
  // With model flag 0x40 the bucket registry loads the object now; else 0.
  int LoadObject(ZrObject* object);
  // The stored record of the reference read into a new buffer of this
  // resource through the administration object: the bucket of the class
  // must exist (-2090), the dictionary's current description of the class
  // number must be persistent (-2001); the record's header then gives the
  // reference. A header of another class fails (-2027); a record of
  // another class version is converted into the description's layout as a
  // load converts it (the conversion's error, -2021 when the version still
  // differs). A zero flag is -2999. Null on failure.
  int GetObjectBuffer(ZrRef& reference, ZrPersClassBuffer*& buffer, unsigned short flag);
  void UngetObjectBuffer(ZrPersClassBuffer*& buffer);

  // ---- Read consistency. By reference, the set holds no link on the
  // object (the caller of the first holds the resource's lock); -2005 for
  // a known object.
  int nts_AddReadConsistentObject(const ZrRef& reference);
  int AddReadConsistentObject(const ZrRef& reference);
  // An object added newly gives the set one link, which the drop of the set
  // at the end of the outermost level gives back; -2005 for a known object.
  int AddReadConsistentObject(ZrObject* object);
  uint32_t GetNumReadConsistentObjects() const;
  // Whether the reference is in the read-consistent set.
  unsigned short IsReadConsistentObject(const ZrRef& reference) const;

  // ---- Stamps and seal.
  void SetStartStamp(const ZrInt64& stamp) { startStamp_ = stamp; }
  void SetTimeStamp(const ZrInt64& stamp) { timeStamp_ = stamp; }
  const ZrInt64& GetStartStamp() const { return startStamp_; }
  const ZrInt64& GetTimeStamp() const { return timeStamp_; }
  // The seal of the transaction, taken fresh from the base's bucket
  // registry while none is set (-2999 without a registry); the level
  // operations reset it at level 0.
  int GetTransactionSeal(ZrSeal& seal);
  unsigned short IsTransactionSealSet() const;
  void SetTransactionSeal(const ZrSeal& seal) { seal_ = seal; }

  // The storage transaction manager of the resource's internal
  // transactions: the base's own, else the one its connection makes
  // (cached, released through the connection with the resource); null
  // without either.
  TransactionManager* InternalTransaction();
  // Gives back the manager the base's connection made (a reconnect, before
  // the connection goes): the next use makes one on the connection then.
  void ReleaseInternalTransaction();

  // ---- Open mode, tests.
  // 516 is also set as the base's open mode.
  int SetOpenAccessMode(unsigned short mode);
  unsigned short GetOpenAccessMode() const { return openAccessMode_; }
  // The open access mode given by SetOpenAccessMode has 0x2 or 0x4 (1
  // until a mode is given).
  int MayModify() const { return mayModify_ ? 1 : 0; }
  int IsReplicable() const { return (flags_ & kNotReplicable) == 0; }
  unsigned short IsOptimistic() const { return (GetModelFlags() & ZR_MODEL_OPTIMISTIC) != 0; }
  unsigned short IsStorageClustering() const { return (GetModelFlags() & ZR_MODEL_STORAGE_CLUSTERING) != 0; }
  unsigned short IsInShadowBatch() const { return shadowState_ == 2; }
  int32_t GetShadowState() const { return shadowState_; }
  void SetShadowState(int32_t state) { shadowState_ = state; }
  unsigned short GetKind() const { return kind_; }
  uint32_t GetFlags() const { return flags_; }
  void SetFlags(uint32_t flags) { flags_ = flags; }

  // ---- Authorization.
  unsigned short NeedsAuthorization();
  void MarkAuthorized() { ChangeModelBits(ZR_MODEL_AUTHORIZED, true); }
  void ClearAuthorized() { ChangeModelBits(ZR_MODEL_AUTHORIZED, false); }
  // From "saveForReconnect", else the model's bits 0xff00.
  uint32_t GetReconnectMask() const;

  // ---- Identity.
  ZrBase* GetBase() const { return base_; }
  // The transaction the resource belongs to; null while it belongs to none.
  ZrTransaction* GetTransaction() const { return transaction_; }
  void SetTransaction(ZrTransaction* owner);
  int32_t GetLevel() const { return level_; }
  unsigned short IsRegistered() const { return registered_; }
  void SetRegistered(unsigned short registered) { registered_ = registered; }
  uint32_t GetServerTransactionId() const { return serverTransaction_; }
  void SetServerTransactionId(uint32_t id) { serverTransaction_ = id; }
  // The resource's own item of the root's resource list; null until one
  // is made. A new item (the resource joins a transaction again, or takes
  // over another's extents) is the one the entered extents name it by.
  ZrTransResListItem* GetListItem() const { return listItem_; }
  void SetListItem(ZrTransResListItem* item);
  // The collected stores and deletes.
  ZrObjectSortList& GetStoreList() { return storeList_; }
  ZrRefSortList& GetDeleteList() { return deleteList_; }
  ZrUniqueRefs& GetTouchedSet() { return touched_; }
  // The counter of the current level (0 without a checkpoint count).
  uint32_t GetLevelCounter() const { return counters_.empty() ? 0 : counters_.back(); }

  // ---- What the replication core reads and marks.
  // Bits of the flag word that keep a resource's changes from the agents.
  static const uint32_t kNotReplicable = 0x200 | 0x10000 | 0x40000000;
  // Open nesting levels; 0 when none is open.
  uint16_t GetLevelCount() const { return level_ > 0 ? static_cast<uint16_t>(level_) : 0; }
  void SetLevelCount(uint16_t count) { level_ = count; }
  uint32_t GetFlagWord() const { return flags_; }
  // Bit of the flag word: the kernel's own work, whose reads and writes
  // are not checked against the user's rights.
  static const uint32_t kInternal = 0x1000000;
  void SetFlagBits(uint32_t bits) { flags_ |= bits; }
  void ClearFlagBits(uint32_t bits) { flags_ &= ~bits; }
  // Whether the resource's access fits the base's open mode (1 until the
  // open step of the storage side says otherwise).
  int MatchesOpenAccessMode() const { return matchesOpenMode_; }
  // Sets the fit and whether the resource may change the database.
  void SetAccess(int matchesOpenMode, int mayModify) {
    matchesOpenMode_ = matchesOpenMode;
    mayModify_ = mayModify != 0;
  }

  // The collect list of the calling thread for this resource (remote bases
  // only); null while the resource holds none.
  ZrCollectList* GetCollectList(ZrTLS* thread, unsigned short create);
  // Takes a list back: the list no longer belongs to a thread, and the
  // thread's current list is cleared when it is this one.
  void UngetCollectList(ZrCollectList* list);

  // Moves the state that a replacement of the other kind takes over.
  void HandOverTo(ZrTransactionResource& replacement);

  // ---- The extents that work in this resource.
  // Enters an extent: -2005 when it is entered already, 0 then when
  // `tolerate` is set; -2002 for a null extent.
  int RegisterExtent(ZrAllSet* extent, short tolerate);
  // Removes an extent: 1 when it was entered, else 0.
  unsigned short UnregisterExtent(ZrAllSet* extent);
  // Marks the cursor of every entered extent for a reconnect (the base
  // found its server again): 0, or -2099 for an entry without extent.
  int ResetExtentCursors();
  // Every entered extent gives its cursor back to its bucket and lets the
  // bucket go: the base closes, and its buckets with it.
  void ReleaseExtentBuckets();
  unsigned short IsExtentRegistered(const ZrAllSet* extent) const;
  uint32_t GetNumExtents() const;

 protected:
  // The resource sees loaded objects through `space`, shared with the
  // resources that were given the same space, else through a new one of
  // its own.
  ZrTransactionResource(ZrBase* base, unsigned short kind = kShadow, ZrObjectSpace* space = nullptr);

  // The shadow kind collects only inside a shadow batch.
  bool Collects() const { return kind_ != kShadow || shadowState_ == 2; }

  // ---- Nested levels: the resources of the levels above 1 (or, for a
  // shadow resource with refresh on abort, of every open level), the last
  // one the deepest. Collecting acts on the deepest resource.
  // A resource of the same kind for the same base; null here and without
  // memory.
  virtual ZrTransactionResource* MakeSameKind() { return nullptr; }
  int PushNested();
  // The deepest resource of the chain: the last nested one, else this.
  ZrTransactionResource* Deepest();
  // The deepest nested resource goes into the one above it (touched
  // references, stores, deletes) and is deleted.
  void MergeDeepest();
  void DeleteDeepest();
  // Writes the deletes and stores collected in `lists` (this resource or a
  // nested one) in one storage transaction; 0 without work.
  int WriteBatch(ZrTransactionResource* lists, bool outermost);
  // Empties the store and delete lists of `lists`; at the outermost level
  // also the read-consistent set, whose objects give back its links.
  void DropCollected(ZrTransactionResource* lists, bool outermost);
  const ZrUniqueRefs* GetReadConsistentSet() const { return readConsistent_; }
  // The object manager of a local base drops the owner's locks and watches
  // (registered resources only); 0 otherwise.
  int CleanObjectManager();
  // At the end of the outermost level: the object manager of a local base
  // drops the locks the owner took in it (its implicit write and delete
  // locks too) and the client entries that held nothing else.
  int ReleaseObjectManagerLocks();
  // At the end of the outermost level, committed or rolled back: the
  // object manager's locks as above, and the base directory's table when
  // the owner took it and did not give it back.
  int ReleaseTransactionLocks();
  // Reads the touched objects of `lists` that are loaded again into their
  // memory, unless the owner is aborting a store's implicit level (0x80)
  // or the bucket registry is itself aborting (its flag 0x2).
  void ReloadTouched(ZrTransactionResource* lists);
  std::vector<ZrTransactionResource*> nested_;  // owned
  int Validate();
  void ResetSealAtLevelZero();
  // The outermost local commit leaves its storage manager's ticket here
  // when the entry still has to reach the disk; Commit and CheckPoint wait
  // for it after letting the base's lock go, so that commits of other
  // writers share one synchronisation.
  void AwaitDurability(FileTransactionManager* files, uint64_t ticket) {
    durableFiles_ = files;
    durableTicket_ = ticket;
  }
  // `result` once the ticket's entry is durable; the mapped failure of the
  // synchronisation otherwise.
  int WaitForDurability(int result);
  // Commit's work under the base's lock.
  int CommitLocked();

  ZrBase* base_;
  ZrTransaction* transaction_ = nullptr;
  int32_t level_ = 0;
  ZrTransResListItem* listItem_ = nullptr;  // not owned
  std::mutex countedMutex_;
  // In the order noted; an object noted again after an unlock is there
  // twice until the list reaches `countedLimit_` and is made unique.
  std::vector<ZrRef> countedLocks_;
  size_t countedLimit_ = kCountedFirstLimit;
  // The length of the list's front whose identifiers rise strictly.
  size_t countedRising_ = 0;
  static constexpr size_t kCountedFirstLimit = 1024;
  static constexpr size_t kCountedKeptRoom = 256;  // a list given back with more room is freed
  std::atomic<ZrCollectList*> collectListHolder_{nullptr};  // the shared list, remote bases only

 private:
  ZrTransactionResource(const ZrTransactionResource&) = delete;
  ZrTransactionResource& operator=(const ZrTransactionResource&) = delete;

  bool attached_ = false;  // the owner listed it (SetTransaction)
  ZrExcMgr* hub_ = nullptr;  // owned
  ZrObjectSpace* space_ = nullptr;  // counted; deleted with its last resource
  unsigned short kind_;
  unsigned short refreshOnAbort_ = 0;
  unsigned short registered_ = 1;
  unsigned short checkPointCount_ = 0;
  std::vector<uint32_t> counters_;  // one per open level while counting
  std::vector<ZrCollectList*> privateLists_;  // owned, one per thread that could not share
  ZrLockSpec* lock_ = nullptr;
  ZrWatchSpec* watch_ = nullptr;
  ZrObjectSortList storeList_;
  ZrRefSortList deleteList_;
  ZrUniqueRefs touched_;
  ZrUniqueRefs* readConsistent_ = nullptr;
  ZrObjectSortList readConsistentLinks_;  // the objects of the set that hold a link for it
  ZrTransactionValidatorInterface* validator_ = nullptr;  // not owned
  bool validatorCalled_ = false;
  uint32_t serverTransaction_ = 0;
  unsigned short accessPatternId_ = 0;
  ZrTransactionModelDesc* model_ = nullptr;
  int32_t cacheSize_ = -1;
  int32_t swapOut_ = -1;
  uint32_t headerLength_ = 0;
  ZrBufferCollection* buffers_ = nullptr;  // owned; moves to a replacement
  int32_t shadowState_ = 0;
  unsigned short openAccessMode_ = 0;
  int matchesOpenMode_ = 1;
  bool mayModify_ = true;
  uint32_t flags_ = 0;
  TransactionManager* transactionManager_ = nullptr;  // not owned
  bool connectionManager_ = false;  // made by the base connection
  FileTransactionManager* durableFiles_ = nullptr;  // not owned
  uint64_t durableTicket_ = 0;
  ZrInt64 startStamp_{-1};
  ZrInt64 timeStamp_{-1};
  ZrSeal seal_;
  std::vector<ZrAllSet*> extents_;  // not owned; guarded by extentsLock_
  mutable std::mutex extentsLock_;
};

// Writes through the store and delete queue of its database and commits
// nested levels into their parents; collects only inside a shadow batch.
// The queue and the index-service list exist for local bases only; the
// resource owns both.
class ZrShadowTransaction : public ZrTransactionResource {
 public:
  explicit ZrShadowTransaction(ZrBase* base, ZrObjectSpace* space = nullptr)
      : ZrTransactionResource(base, kShadow, space) {}
  ~ZrShadowTransaction() override;
  ZrTransactionResource* MakeSameKind() override;
  // The index services drop the resource's transaction part, then the
  // object manager drops its locks and watches.
  int Clean() override;
  // Made on first use; null for a remote base.
  ZrStoreDeleteQueue* GetStoreDeleteQueue() override;
  ZrTransIndexServiceList* GetIndexServiceList() override { return indexes_; }
  // A service with transactions joins the list once.
  int AddIndexService(ZrIndexService* service) override;
  int RemoveIndexService(ZrIndexService* service) override;
  int _Begin() override;
  int _Prepare() override { return 0; }
  int _Commit() override;
  int _Abort() override;
  int _CheckPoint() override;

 private:
  // The local commit of the level just closed: at the outermost level the
  // storage transaction, the queue's check and the read consistency; at
  // every level the index services' commit and the queue's flush; the
  // rollback of all of it when a step fails.
  int RemoteLevel(int step);
  int CommitLocal();
  // The index services and the queue let the current level go.
  void RollBackLevel();

  ZrStoreDeleteQueue* queue_ = nullptr;        // owned
  ZrTransIndexServiceList* indexes_ = nullptr;  // owned
};

// Collects the objects to store and the references to delete and writes
// them at the outermost commit.
class ZrBatchTransaction : public ZrTransactionResource {
 public:
  // The store order: "descendingStoreOrder", else "reverseStoreOrder", each
  // in the section "databases" of the base's logical name, then at the top
  // level; a non-zero value stores in descending identifier order.
  explicit ZrBatchTransaction(ZrBase* base, ZrObjectSpace* space = nullptr);
  ZrTransactionResource* MakeSameKind() override;
  int Clean() override;
  int _Begin() override;
  int _Prepare() override { return 0; }
  int _Commit() override;
  int _Abort() override;
  int _CheckPoint() override;
};

#endif
