// Storage clusters: the cluster objects with their modified mark, the
// cluster caches, and the storage's reads, writes, size changes, region
// locks and flushes. A flush stores the external cache's clusters, then the
// storage (whose PreStore stores the write cluster), then the own cache's
// clusters, all inside one collect store of the resource's internal
// transaction manager.
#include "zrstorage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "transact.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrerrcodes.h"
#include "zrobjcodes.h"
#include "zrondemand.h"
#include "zrroot.h"
#include "zrsetaccess.h"
#include "zrtrares.h"
#include "zrsysclassids.h"
#include "zrwatch.h"

namespace {

using zrsetaccess::NoLock;
using zrsetaccess::NoWatch;

// PreStore answers this when the storage itself is unmodified; Flush counts it as success, not as
// a warning to hand on.
const int kSkip = ZrCluster::kNothingToStore;
const int ERR_ZR_NO_INTERNAL_TRANSACTION = -2093;
const uint32_t kAllBits = 0xFFFFFFFFu;

// Whether a write of count bytes at offset ends at a size the storage can
// take: a size has 32 bits, and all of them set stand for size 0.
bool EndFits(unsigned long offset, unsigned long count) { return count < kAllBits && offset < kAllBits - count; }

// The storage's clusters in its persistent cluster set.
class PersistentClusters : public ZrStorage::Clusters {
 public:
  // Keeps a reference, not a copy, so the set must outlive this object. ZrStorage meets that by
  // deleting clusters_ in its destructor's body, before its member cluster_ goes.
  explicit PersistentClusters(ZrClusterOnDemandLSet& set) : set_(set) {}
  uint32_t Num() override { return set_.GetNum(); }
  // A result of 0 or more comes with a cluster, and with a link the caller has to Forget. An
  // object of another class is given back here and answered as an error, and a read that succeeds
  // without an object becomes ERR_ZR_NOT_ALLOWED, so callers need not test for null.
  int Get(uint32_t number, ZrCluster*& cluster) override {
    cluster = nullptr;
    ZrObject* object = nullptr;
    const int result = set_.baseGet(&object, static_cast<long>(number), ZrSTART, nullptr, nullptr);
    if (result < 0) return result;
    cluster = dynamic_cast<ZrCluster*>(object);
    if (cluster == nullptr && object != nullptr) {
      object->Forget(NoLock(), NoWatch());
      return ERR_ZR_ILLEGAL_CALL;
    }
    return cluster != nullptr ? 0 : ERR_ZR_NOT_ALLOWED;
  }
  int Append(ZrCluster* cluster) override { return set_.Append(cluster, 0); }
  // Deletes the last element's object first and then its entry in the set. loaded may be filled
  // even when a later step fails, so a caller must release it before it acts on the result.
  int DeleteLast(ZrCluster*& loaded) override {
    loaded = nullptr;
    ZrOnDemand element;
    int result = set_.odGet(element, 0, ZrEND, nullptr, nullptr);
    if (result < 0) return result;
    ZrObject* object = nullptr;
    if (element.Get(object, nullptr, nullptr, 0) >= 0 && object != nullptr) loaded = dynamic_cast<ZrCluster*>(object);
    result = element.Delete(FLAT, NoLock(), NoWatch());
    // 2017 and -2017 are let through like 0, so that the entry still leaves the set; another
    // result ends here with the entry in place.
    if (result != 0 && result != 2017 && result != -2017) return result;
    set_.Unget(element, NoLock(), NoWatch());
    return set_.Delete(0);
  }
  int Lock(uint32_t number, unsigned short lockMode) override { return Apply(number, lockMode, true); }
  int Unlock(uint32_t number, unsigned short lockMode) override { return Apply(number, lockMode, false); }
  int SetReadAhead(unsigned short count) override { return set_.SetReadAhead(count); }

 private:
  // Common body of Lock and Unlock. It works on the set's on-demand element, and gives the element
  // back whether or not the lock call succeeded.
  int Apply(uint32_t number, unsigned short lockMode, bool lock) {
    ZrOnDemand element;
    int result = set_.odGet(element, static_cast<long>(number), ZrSTART, nullptr, nullptr);
    if (result < 0) return result;
    ZrLockSpec spec(lockMode, FLAT);
    result = lock ? element.Lock(&spec, nullptr) : element.Unlock(&spec, nullptr);
    set_.Unget(element, NoLock(), NoWatch());
    return result;
  }
  ZrClusterOnDemandLSet& set_;
};

// The object's own resource goes first, the base's current one is asked only when there is none.
// Null means that neither exists; the collect store calls turn that into
// ERR_ZR_NO_INTERNAL_TRANSACTION.
TransactionManager* InternalManager(ZrObject& object) {
  ZrBase* base = object.GetBase();
  ZrTransactionResource* resource = object.GetTransactionResource();
  if (resource == nullptr && base != nullptr) resource = base->CurrentTransactionResource();
  return resource != nullptr ? resource->InternalTransaction() : nullptr;
}

}  // namespace

const ZrClassIdentifier& ZrClusterOnDemandLSet::Identifier() { return *ZrSystemClassIdentifier(ZR_CLASS_CLUSTER_OD_LSET); }
const ZrClassIdentifier& ZrStorage::Identifier() { return *ZrSystemClassIdentifier(ZR_CLASS_STORAGE); }
const ZrClassIdentifier& ZrOLEStorage::Identifier() { return *ZrSystemClassIdentifier(ZR_CLASS_OLE_STORAGE); }
const ZrClassIdentifier& ZrOLEStorageAllSet::Identifier() { return *ZrSystemClassIdentifier(ZR_CLASS_OLE_STORAGE_ALLSET); }

const ZrClassIdentifier& ZrClusterOnDemandLSet::GetClassIdentifier() const { return Identifier(); }
const ZrClassIdentifier& ZrClusterOnDemandLSet::GetDescIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_CLUSTER_OD);
}

// ---- Cluster caches

ZrClusterCache::~ZrClusterCache() = default;
// The base cache holds nothing. Because GetFrom answers null, KeepCluster falls back to the
// storage's own cache, and Size 0 lets the flush skip its walk over the external cache.
void ZrClusterCache::PutInto(ZrCluster*, unsigned long) {}
ZrCluster* ZrClusterCache::GetFrom(unsigned long) { return nullptr; }
void ZrClusterCache::RemoveFrom(unsigned long) {}
void ZrClusterCache::HandsOff(unsigned long) {}
void ZrClusterCache::Empty() {}
unsigned long ZrClusterCache::Size() { return 0; }
void ZrClusterCache::Connect(ZrStorage*) {}
void ZrClusterCache::Disconnect(ZrStorage*) {}

// The trailing parentheses set each slot to null, which is the mark of a free slot. A cluster's
// number is its slot, so clusters numbered kSize or higher have no place in this cache.
ZrOLEClusterCache::ZrOLEClusterCache() : table_(new ZrCluster*[kSize]()) {}

ZrOLEClusterCache::~ZrOLEClusterCache() {
  Empty();
  delete[] table_;
}

void ZrOLEClusterCache::PutInto(ZrCluster* cluster, unsigned long number) {
  if (cluster == nullptr || number >= kSize) return;
  // Putting the same cluster again must not reach the Forget below: that could drop its last link
  // before Remember takes a new one.
  if (table_[number] == cluster) return;
  if (table_[number] != nullptr) {
    table_[number]->Forget(NoLock(), NoWatch());
    table_[number] = nullptr;
  }
  table_[number] = cluster;
  cluster->Remember();
}

// Takes a further link for the caller, who must Forget it; the table keeps its own.
ZrCluster* ZrOLEClusterCache::GetFrom(unsigned long number) {
  if (number >= kSize || table_[number] == nullptr) return nullptr;
  table_[number]->Remember();
  return table_[number];
}

void ZrOLEClusterCache::RemoveFrom(unsigned long number) {
  if (number >= kSize || table_[number] == nullptr) return;
  ZrCluster* cluster = table_[number];
  // The slot is cleared before the link is given back, so the table holds no pointer to a cluster
  // that this Forget may destroy.
  table_[number] = nullptr;
  cluster->Forget(NoLock(), NoWatch());
}

// Unlike RemoveFrom, this clears the slot without a Forget; the link that PutInto took stays on
// the cluster.
void ZrOLEClusterCache::HandsOff(unsigned long number) {
  if (number < kSize) table_[number] = nullptr;
}

void ZrOLEClusterCache::Empty() {
  for (unsigned long n = 0; n < kSize; ++n) RemoveFrom(n);
}

// ---- The storage's own cache

int ZrStorageClusterCache::Register(ZrCluster* cluster) {
  // Null has to be turned away before the search, since it would match a free slot and be answered
  // with 1, the answer for a cluster already registered.
  if (cluster == nullptr) return -1;
  for (uint32_t i = 0; i < capacity_; ++i)
    if (table_[i] == cluster) return 1;
  if (capacity_ == 0) return 0;
  table_[fill_] = cluster;
  cluster->Remember();
  // Filling the last slot flushes and empties the table at once. With a capacity of 4, three
  // clusters leave fill_ at 3; the fourth goes into slot 3, 3 + 1 reaches 4, all four are stored
  // and fill_ returns to 0. The cluster being registered is stored too, so its data must be
  // complete before the call.
  if (fill_ + 1 >= capacity_) {
    const int result = Flush();
    Empty();
    return result;
  }
  ++fill_;
  return 0;
}

// Stores the held clusters up to the first failure and gives back the link of each one it tried.
// It does not touch fill_ or the slots after a failure, which is why its callers follow it with
// Empty.
int ZrStorageClusterCache::Flush() {
  if (storage_ == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  // Writer access, less exclusive: the stores of the clusters ask for it,
  // and a reader asking to write is refused.
  ShareExclusiveChecker guard("ZrStorageClusterCache::Flush", storage_->GetBase(),
                              storage_->GetTransactionResource(), 0, 1);
  storage_->StartCollectStore();
  for (uint32_t i = 0; i < capacity_; ++i) {
    ZrCluster* cluster = table_[i];
    if (cluster == nullptr) continue;
    // The slot gives up its pointer first, but its link is returned only after Store, so the
    // cluster stays alive while it is being stored.
    table_[i] = nullptr;
    const int stored = cluster->Store(FLAT, NoLock(), NoWatch());
    cluster->Forget(NoLock(), NoWatch());
    if (stored < 0) {
      // The collect store is ended on failure as well; otherwise its flag would stay set and the
      // next StartCollectStore would begin nothing.
      storage_->EndCollectStore();
      return stored;
    }
  }
  return storage_->EndCollectStore();
}

// Gives back the links without storing. Changes that should be kept need a Flush before it.
void ZrStorageClusterCache::Empty() {
  for (uint32_t i = 0; i < capacity_; ++i) {
    ZrCluster* cluster = table_[i];
    table_[i] = nullptr;
    if (cluster != nullptr) cluster->Forget(NoLock(), NoWatch());
  }
  fill_ = 0;
}

void ZrStorageClusterCache::Remove(ZrCluster* cluster) {
  // Null would match the free slots below and lead to a Forget on a null pointer.
  if (cluster == nullptr) return;
  for (uint32_t i = 0; i < capacity_; ++i) {
    if (table_[i] == cluster) {
      // This leaves a gap, and fill_ stays as it is. Register does not reuse the gap before the
      // next Empty; Flush and Empty step over it.
      table_[i] = nullptr;
      cluster->Forget(NoLock(), NoWatch());
    }
  }
}

// The old clusters are flushed and released before the table is replaced. When the new table
// cannot be allocated, the old one stays in use, empty and with its old capacity. A failed flush
// is still answered, though the new size is then in force.
int ZrStorageClusterCache::SetSize(unsigned short n) {
  const int result = Flush();
  Empty();
  auto* table = new (std::nothrow) ZrCluster*[n]();
  if (table == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  delete[] table_;
  table_ = table;
  capacity_ = n;
  return result;
}

// The iterator's link is what keeps the pointer handed out by AllocateForRead valid, so that
// pointer ends with the iterator.
ZrStorageReadIterator::~ZrStorageReadIterator() {
  if (cluster != nullptr) cluster->Forget(NoLock(), NoWatch());
}

// ---- Storage

ZrStorage::Clusters::~Clusters() = default;

ZrStorage::ZrStorage()
    : cluster_(nullptr, 0), clusters_(new PersistentClusters(cluster_)), transient_(new _ZrStorage(this)) {
  // A storage created new has not been written yet, so it starts modified and the first PreStore
  // lets it be stored. The constructor that takes an entry does not set the mark.
  transient_->flags = IS_DIRTY;
}

ZrStorage::ZrStorage(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry)
    : ZrObject(base, id, entry),
      cluster_(base, 0),
      clusters_(new PersistentClusters(cluster_)),
      transient_(new _ZrStorage(this)) {}

// Measures the byte distance of a member from the start of a sample object, built once on the
// first call and without a base. Index 0 is cluster_, 1 is size_; an unknown index answers 0.
int ZrStorage::MemberOffset(int index) {
  static ZrPtr2SurrTuple* none = nullptr;
  static const ZrStorage sample(nullptr, nullptr, none);
  const char* start = reinterpret_cast<const char*>(&sample);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(&sample.cluster_) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&sample.size_) - start);
    default: return 0;
  }
}

// The external cache is still called here, so it must either be alive at this point or have been
// detached with SetClusterCache(nullptr).
ZrStorage::~ZrStorage() {
  if (transient_->clusterCache != nullptr) {
    transient_->clusterCache->Empty();
    transient_->clusterCache->Disconnect(this);
  }
  // The write cluster is not stored here.
  if (transient_->pendingCluster != nullptr) transient_->pendingCluster->Forget(NoLock(), NoWatch());
  // The own cache is emptied, not flushed: clusters waiting in it are not stored by the
  // destructor.
  transient_->ownCache.Empty();
  delete transient_;
  delete clusters_;
}

const ZrClassIdentifier& ZrStorage::GetClassIdentifier() const { return Identifier(); }

void ZrStorage::Activate() {}

void* ZrStorage::GetAddressPoint(const ZrClassIdentifier& identifier) {
  if (identifier.EqualWithoutVersion(GetClassIdentifier()) != 0 || identifier.GetLocalClassId().number == 0)
    return this;
  return nullptr;
}

// Takes ownership and deletes the previous object. Null is ignored, so that clusters_ can be used
// everywhere without a test.
void ZrStorage::SetClusters(Clusters* clusters) {
  if (clusters == nullptr) return;
  delete clusters_;
  clusters_ = clusters;
}

// One count shared by all storages, changeable through the reference. A storage reads it when its
// read-ahead is first activated, so a later change does not reach it.
unsigned short& ZrStorage::ReadAhead() {
  static unsigned short count = 10;
  return count;
}

// The write cluster is stored on every call while it is pending, before the modified mark is
// looked at: its holder writes through a plain pointer, so the storage may be unmodified while the
// cluster is not.
int ZrStorage::PreStore(ZrDepthMode, const ZrLockSpec* lock, const ZrWatchSpec* watch, void**) {
  if (transient_->pendingCluster != nullptr) {
    const int stored = transient_->pendingCluster->Store(FLAT, lock, watch);
    if (stored < 0) return stored;
  }
  if ((transient_->flags & IS_DIRTY) == 0) return kSkip;
  transient_->flags &= static_cast<uint16_t>(~IS_DIRTY);
  return 0;
}

int ZrStorage::StartCollectStore() {
  // The flag is a single bit, not a count. A start inside an active collect store begins nothing,
  // and the first end closes it for both. Without a base there is nothing to collect, which counts
  // as success.
  if ((transient_->flags & COLLECTSTORE_ACTIVE) != 0 || GetBase() == nullptr) return 0;
  TransactionManager* manager = InternalManager(*this);
  if (manager == nullptr) return ERR_ZR_NO_INTERNAL_TRANSACTION;
  const int result = manager->Begin(nullptr, 1, 0);
  if (result < 0) return result;
  transient_->flags |= COLLECTSTORE_ACTIVE;
  return 0;
}

int ZrStorage::EndCollectStore() {
  // An end without a start answers 0, so callers may end without checking whether their start took
  // effect.
  if ((transient_->flags & COLLECTSTORE_ACTIVE) == 0) return 0;
  if (GetBase() == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  TransactionManager* manager = InternalManager(*this);
  if (manager == nullptr) return ERR_ZR_NO_INTERNAL_TRANSACTION;
  const int result = manager->Commit(nullptr, 1, 0);
  // The flag is cleared after a failed commit too, so that the next collect store begins afresh.
  transient_->flags &= static_cast<uint16_t>(~COLLECTSTORE_ACTIVE);
  return result < 0 ? result : 0;
}

// The previous cache is emptied and disconnected but not deleted; a cache stays the property of
// whoever made it. Null detaches the current one.
void ZrStorage::SetClusterCache(ZrClusterCache* cache) {
  if (transient_->clusterCache != nullptr) {
    transient_->clusterCache->Empty();
    transient_->clusterCache->Disconnect(this);
  }
  transient_->clusterCache = cache;
}

int ZrStorage::ActivateReadAhead() {
  if ((transient_->flags & READAHEAD_ACTIVE) != 0) return 0;
  transient_->flags |= READAHEAD_ACTIVE;
  return clusters_->SetReadAhead(ReadAhead());
}

// A cluster is held by the external cache when that takes it, else by the
// storage's own cache, which stores it with the next flush: a cluster that
// neither holds (one the external cache has no entry for) would go with its
// last link before it was ever written.
int ZrStorage::KeepCluster(ZrCluster* cluster, uint32_t number) {
  if (ZrClusterCache* cache = transient_->clusterCache) {
    cache->PutInto(cluster, number);
    // Asking the cache for the number shows whether it really took the cluster, since PutInto has
    // no result. The link from GetFrom is returned at once, and the pointer is then used only for
    // the comparison.
    ZrCluster* held = cache->GetFrom(number);
    if (held != nullptr) held->Forget(NoLock(), NoWatch());
    if (held == cluster) return 0;
  }
  const int registered = transient_->ownCache.Register(cluster);
  // Register's -1 for a null cluster and its 1 for one already held both become 0; other negative
  // results, those of a flush it started, are passed on.
  return registered < 0 && registered != -1 ? registered : 0;
}

// The external cache is asked first, then the cluster set. After success the caller owns one link
// and must Forget it; after a failure cluster is null and there is nothing to release. With keep
// false the caller has to call KeepCluster itself.
int ZrStorage::FetchCluster(uint32_t number, ZrCluster*& cluster, bool keep) {
  cluster = nullptr;
  if (transient_->clusterCache != nullptr) cluster = transient_->clusterCache->GetFrom(number);
  if (cluster != nullptr) return 0;
  int result = clusters_->Get(number, cluster);
  if (result < 0 || !keep) return result;
  result = KeepCluster(cluster, number);
  if (result < 0) {
    cluster->Forget(NoLock(), NoWatch());
    cluster = nullptr;
    return result;
  }
  return 0;
}

int ZrStorage::ReadAt(unsigned long offset, void* buffer, unsigned long count, unsigned long* read) {
  if (read != nullptr) *read = 0;
  // Reading at or past the end is not an error; it yields 0 bytes. With size_ 5000, a read of 2000
  // bytes at 4096 is cut to 904.
  if (offset >= size_) count = 0;
  else count = std::min<unsigned long>(count, size_ - offset);
  auto* out = static_cast<unsigned char*>(buffer);
  unsigned long done = 0;
  uint32_t number = determineCluster(static_cast<uint32_t>(offset));
  uint32_t inCluster = determineOffset(static_cast<uint32_t>(offset));
  int result = 0;
  while (done < count) {
    // Makes room before the fetch, so that the registration does not start a flush while the guard
    // below is held. With a capacity of 10 this happens at fill 9, where one more cluster would
    // fill the table.
    if (transient_->ownCache.GetFill() + 1u >= transient_->ownCache.GetCapacity()) {
      result = transient_->ownCache.Flush();
      transient_->ownCache.Empty();
      if (result < 0) break;
    }
    ZrCluster* cluster = nullptr;
    {
      MTXChecker guard("ZrStorage::ReadAt", 0, GetBase());
      result = FetchCluster(number, cluster);
    }
    if (result < 0) break;
    // Only the first chunk can start inside a cluster. With clusters of 4096 bytes, 200 bytes at
    // offset 4000 are copied as 96 from cluster 0 and 104 from the start of cluster 1.
    const unsigned long chunk = std::min<unsigned long>(ZR_CLUSTER_SIZE - inCluster, count - done);
    std::memcpy(out + done, cluster->GetData(0) + inCluster, chunk);
    cluster->Forget(NoLock(), NoWatch());
    done += chunk;
    ++number;
    inCluster = 0;
  }
  // Set after a failure as well, to the bytes copied before it.
  if (read != nullptr) *read = done;
  return result < 0 ? result : 0;
}

int ZrStorage::WriteAt(unsigned long offset, const void* buffer, unsigned long count, unsigned long* written) {
  if (written != nullptr) *written = 0;
  // SetSize reads a size with all 32 bits set as empty, so a write ending there would clear the
  // storage instead of growing it. At offset 0xFFFFFFF0 a count of 14 passes and 15 is refused.
  if (!EndFits(offset, count)) return ERR_ZR_NOT_ALLOWED;
  // Growing first gives each cluster the loop will ask for a place in the set. A count of 0 past
  // the end also grows the storage, up to offset.
  if (offset + count > size_) {
    const int grown = SetSize(offset + count);
    if (grown < 0) return grown;
  }
  const auto* in = static_cast<const unsigned char*>(buffer);
  unsigned long done = 0;
  uint32_t number = determineCluster(static_cast<uint32_t>(offset));
  uint32_t inCluster = determineOffset(static_cast<uint32_t>(offset));
  int result = 0;
  while (done < count) {
    ZrCluster* cluster = nullptr;
    // Kept once written: a flush of the own cache that its registration
    // starts then stores the change.
    result = FetchCluster(number, cluster, false);
    if (result < 0) break;
    const unsigned long chunk = std::min<unsigned long>(ZR_CLUSTER_SIZE - inCluster, count - done);
    std::memcpy(cluster->GetData(1) + inCluster, in + done, chunk);
    result = KeepCluster(cluster, number);
    cluster->Forget(NoLock(), NoWatch());
    done += chunk;
    ++number;
    inCluster = 0;
    if (result < 0) break;
  }
  // Counts the bytes copied into clusters, which is not the same as stored: clusters may wait in a
  // cache until a flush.
  if (written != nullptr) *written = done;
  return result < 0 ? result : 0;
}

int ZrStorage::SetSize(unsigned long size) {
  if (size > kAllBits) return ERR_ZR_NOT_ALLOWED;
  // A size of 0 is raised to one byte, which keeps one cluster; it is the value with all bits set
  // that becomes 0 and removes every cluster.
  if (size == 0) size = 1;
  else if (size == kAllBits) size = 0;
  MTXChecker guard("ZrStorage::SetSize", 1, GetBase());
  // Rounds up to whole clusters of 4096 bytes: 4096 gives (4095 >> 12) + 1 = 1, 4097 gives 2. Size
  // 0 is taken apart because the subtraction would wrap around.
  const uint32_t wanted = size == 0 ? 0 : ((static_cast<uint32_t>(size) - 1) >> 12) + 1;
  int result = 0;
  while (clusters_->Num() > wanted) {
    ZrCluster* loaded = nullptr;
    result = clusters_->DeleteLast(loaded);
    // Handled before the result is tested, since DeleteLast may fail after loading. Each holder's
    // link is returned separately: both caches', the write cluster's and the one DeleteLast handed
    // over.
    if (loaded != nullptr) {
      transient_->ownCache.Remove(loaded);
      if (transient_->clusterCache != nullptr) transient_->clusterCache->RemoveFrom(loaded->GetNumber());
      if (loaded == transient_->pendingCluster) {
        transient_->pendingCluster = nullptr;
        loaded->Forget(NoLock(), NoWatch());
      }
      loaded->Forget(NoLock(), NoWatch());
    }
    if (result < 0) return result;
    transient_->flags |= IS_DIRTY;
  }
  while (clusters_->Num() < wanted) {
    // The next number equals the current count, so a cluster's number is also its position in the
    // set, which the reads and locks rely on.
    const uint32_t number = clusters_->Num();
    auto* cluster = new (std::nothrow) ZrCluster(number);
    if (cluster == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    if (GetBase() != nullptr) {
      // The storage's transaction is named only under the behaviour of
      // multiple transactions; with a single transaction an assignment
      // takes the current one, and naming it is refused (-4009).
      ZrRoot* root = ZrBase::ZARN();
      const bool multiple = root != nullptr && root->GetTransactionBehavior() == ZrMultipleTransactions;
      result = cluster->Assign(GetBase(), multiple ? GetTransaction() : nullptr);
      if (result < 0) {
        cluster->Forget(NoLock(), NoWatch());
        return result;
      }
    }
    result = clusters_->Append(cluster);
    if (result < 0) {
      cluster->Forget(NoLock(), NoWatch());
      return result;
    }
    result = KeepCluster(cluster, number);
    cluster->Forget(NoLock(), NoWatch());
    if (result < 0) return result;
  }
  // With a base the new size is stored at once; without one only the mark is left. When the size
  // is unchanged but clusters were removed, the mark waits for the next flush.
  if (size != size_) {
    transient_->flags |= IS_DIRTY;
    size_ = static_cast<uint32_t>(size);
    if (GetBase() != nullptr) {
      result = Store(FLAT, NoLock(), NoWatch());
      if (result < 0) return result;
    }
  }
  return 0;
}

int ZrStorage::Flush() {
  // As the cache's flush: the stores below ask for writer access.
  ShareExclusiveChecker guard("ZrStorage::Flush", GetBase(), GetTransactionResource(), 0, 1);
  StartCollectStore();
  int clusterFailure = 0;
  if (transient_->clusterCache != nullptr) {
    for (unsigned long n = 0; n < transient_->clusterCache->Size(); ++n) {
      ZrCluster* cluster = transient_->clusterCache->GetFrom(n);
      if (cluster == nullptr) continue;
      const int stored = cluster->Store(FLAT, NoLock(), NoWatch());
      cluster->Forget(NoLock(), NoWatch());
      if (stored > 0 && stored != kSkip) {
        EndCollectStore();
        return stored;
      }
      if (stored < 0) {
        // The walk ends here; the failure is the answer unless storing the
        // storage itself fails too.
        clusterFailure = stored;
        break;
      }
    }
  }
  // Without a base the storage is not stored as an object, so PreStore is called directly to store
  // the write cluster and clear the mark.
  int result = GetBase() != nullptr ? Store(FLAT, NoLock(), NoWatch()) : PreStore(FLAT, NoLock(), NoWatch(), nullptr);
  if (result == kSkip) result = 0;
  if (result <= 0) {
    // Runs even after the storage's own store failed. It also ends the collect store begun above,
    // because the flag does not count; the EndCollectStore below then normally finds nothing open
    // and answers 0.
    const int own = transient_->ownCache.Flush();
    transient_->ownCache.Empty();
    if (result == 0) {
      const int ended = EndCollectStore();
      result = own < 0 ? own : ended;
      // Lowest in rank: a failure of the storage, of the own cache or of the collect store's end
      // is answered before that of an external cache's cluster.
      if (result == 0 && clusterFailure < 0) result = clusterFailure;
    }
  }
  return result;
}

// Locks first to last, both included, and stops at the first refusal. done tells the caller how
// many locks it has to take back.
int ZrStorage::Lock(uint32_t first, uint32_t last, unsigned short mode, uint32_t& done) {
  done = 0;
  for (uint32_t number = first; number <= last; ++number) {
    const int result = clusters_->Lock(number, mode);
    if (result < 0) return result;
    ++done;
  }
  return 0;
}

int ZrStorage::LockRegion(unsigned long offset, unsigned long length, unsigned short lockMode) {
  if (offset >= size_ || length == 0) return 0;
  // The region is cut at the end of the storage, and end is its last byte, not the one after. For
  // offset 0 and length 4096 that is 4095, so cluster 1 is left unlocked.
  const unsigned long end = std::min<unsigned long>(offset + length, size_) - 1;
  const uint32_t first = determineCluster(static_cast<uint32_t>(offset));
  const uint32_t last = determineCluster(static_cast<uint32_t>(end));
  uint32_t done = 0;
  const int result = Lock(first, last, lockMode, done);
  if (result < 0) {
    // Exactly the clusters this call locked are unlocked, in reverse order.
    for (uint32_t n = done; n > 0; --n) clusters_->Unlock(first + n - 1, lockMode);
  }
  return result;
}

int ZrStorage::UnlockRegion(unsigned long offset, unsigned long length, unsigned short lockMode) {
  if (offset >= size_ || length == 0) return 0;
  // Cut at the size at the time of this call. If the storage shrank or grew since LockRegion, the
  // same arguments can name other clusters.
  const unsigned long end = std::min<unsigned long>(offset + length, size_) - 1;
  for (uint32_t number = determineCluster(static_cast<uint32_t>(offset));
       number <= determineCluster(static_cast<uint32_t>(end)); ++number) {
    const int result = clusters_->Unlock(number, lockMode);
    if (result < 0) return result;
  }
  return 0;
}

int ZrStorage::AllocateForRead(ZrStorageReadIterator& iterator, unsigned long offset, unsigned long length,
                               void** data, unsigned long* available) {
  // Unlike ReadAt, a range past the end is refused, not shortened. With data or available null the
  // call is just this range check.
  if (offset + length > size_) return ERR_ZR_NOT_ALLOWED;
  if (data == nullptr || available == nullptr) return 0;
  *data = nullptr;
  *available = 0;
  if (length == 0) return 0;
  if (iterator.cluster != nullptr) {
    iterator.cluster->Forget(NoLock(), NoWatch());
    iterator.cluster = nullptr;
  }
  // Fetched straight from the set and entered in neither cache; the iterator's link alone holds it
  // for the caller. The remaining length is not joined across clusters: with size_ 10000, 500
  // bytes at offset 4000 give an available of 96, and the caller asks again at 4096. available can
  // also exceed length.
  const int result = clusters_->Get(determineCluster(static_cast<uint32_t>(offset)), iterator.cluster);
  if (result < 0) return result;
  const uint32_t in = determineOffset(static_cast<uint32_t>(offset));
  *data = iterator.cluster->GetData(0) + in;
  *available = std::min<unsigned long>(ZR_CLUSTER_SIZE - in, size_ - offset);
  return 0;
}

int ZrStorage::AllocateForWrite(unsigned long offset, unsigned long length, void** data, unsigned long* available) {
  if (!EndFits(offset, length)) return ERR_ZR_NOT_ALLOWED;
  if (offset + length > size_) {
    const int grown = SetSize(offset + length);
    if (grown < 0) return grown;
  }
  if (data == nullptr || available == nullptr) return 0;
  *data = nullptr;
  *available = 0;
  if (length == 0) return 0;
  // There is one write cluster at a time. The previous one is stored and released here, so a
  // pointer from an earlier call must not be used any more.
  if (transient_->pendingCluster != nullptr) {
    if (GetBase() != nullptr) transient_->pendingCluster->Store(static_cast<ZrDepthMode>(3), NoLock(), NoWatch());
    transient_->pendingCluster->Forget(NoLock(), NoWatch());
    transient_->pendingCluster = nullptr;
  }
  // The caller fills the data after this call returns, so the cluster cannot be stored yet. It
  // stays pending until PreStore or the next AllocateForWrite stores it.
  const int result = clusters_->Get(determineCluster(static_cast<uint32_t>(offset)), transient_->pendingCluster);
  if (result < 0) return result;
  const uint32_t in = determineOffset(static_cast<uint32_t>(offset));
  *data = transient_->pendingCluster->GetData(1) + in;
  *available = std::min<unsigned long>(ZR_CLUSTER_SIZE - in, size_ - offset);
  return 0;
}

// ---- OLE storage

ZrOLEStorage::ZrOLEStorage() : cache_(new ZrOLEClusterCache) { SetClusterCache(cache_); }

ZrOLEStorage::ZrOLEStorage(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry)
    : ZrStorage(base, id, entry), cache_(new ZrOLEClusterCache) {
  SetClusterCache(cache_);
}

ZrOLEStorage::~ZrOLEStorage() {
  // Must come before the delete: the base class's destructor runs afterwards and would otherwise
  // call Empty and Disconnect on a deleted cache.
  SetClusterCache(nullptr);
  delete cache_;
}

const ZrClassIdentifier& ZrOLEStorage::GetClassIdentifier() const { return Identifier(); }

ZrOLEStorageAllSet::ZrOLEStorageAllSet(ZrBase* base) : ZrAllSet(base, nullptr) {}
const ZrClassIdentifier& ZrOLEStorageAllSet::GetClassIdentifier() const { return Identifier(); }
const ZrClassIdentifier& ZrOLEStorageAllSet::GetDescIdentifier() const { return ZrOLEStorage::Identifier(); }

int ZrOLEStorageAllSet::Get(ZrOLEStorage*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                            const ZrWatchSpec* watch) {
  out = nullptr;
  ZrObject* object = nullptr;
  const int result = baseGet(&object, offset, mode, lock, watch);
  // The cast turns a null object into null, so a failed read needs no separate branch. The link
  // that baseGet took passes to the caller with out.
  out = dynamic_cast<ZrOLEStorage*>(object);
  return result;
}
