// Persistent byte arrays of any size kept in clusters of 4096 bytes
// (system classes 93 to 98, version 0): the storage loads its clusters on
// demand, reads and writes at byte offsets, grows and shrinks, locks byte
// regions by locking their clusters and hands out direct pointers into one
// cluster. Changed clusters collect in the storage's own cache of N entries
// and are stored together in one storage transaction; an external cluster
// cache (the OLE storage's, by cluster number) may keep recently used
// clusters as well. These names are stored class names.
#ifndef ZRSTORAGE_H
#define ZRSTORAGE_H

#include <cstdint>
#include <vector>

#include "zrallset.h"
#include "zrcluster.h"
#include "zrobject.h"
#include "zrondset.h"

const uint16_t ZR_CLASS_OLE_STORAGE = 93;
const uint16_t ZR_CLASS_OLE_STORAGE_ALLSET = 94;
const uint16_t ZR_CLASS_STORAGE = 95;
const uint16_t ZR_CLASS_CLUSTER_OD_LSET = 96;
const uint16_t ZR_CLASS_CLUSTER_OD = 97;

const uint32_t ZR_CLUSTER_SIZE = ZrCluster::kDataSize;
inline uint32_t determineCluster(uint32_t offset) { return ZrCluster::ClusterOf(offset); }
inline uint32_t determineOffset(uint32_t offset) { return ZrCluster::OffsetIn(offset); }

// A cache of clusters by cluster number; this base caches nothing.
class ZrClusterCache {
 public:
  ZrClusterCache() = default;
  ZrClusterCache(const ZrClusterCache&) = delete;
  ZrClusterCache& operator=(const ZrClusterCache&) = delete;
  virtual ~ZrClusterCache();
  virtual void PutInto(ZrCluster* cluster, unsigned long clusterNumber);
  // The cluster with one more link, or null.
  virtual ZrCluster* GetFrom(unsigned long clusterNumber);
  virtual void RemoveFrom(unsigned long clusterNumber);
  virtual void HandsOff(unsigned long clusterNumber);
  virtual void Empty();
  virtual unsigned long Size();
  virtual void Connect(ZrStorage* storage);
  virtual void Disconnect(ZrStorage* storage);
};

// A table of 10 clusters indexed by cluster number, one link each.
class ZrOLEClusterCache : public ZrClusterCache {
 public:
  static const unsigned long kSize = 10;
  ZrOLEClusterCache();
  ~ZrOLEClusterCache() override;
  void PutInto(ZrCluster* cluster, unsigned long clusterNumber) override;
  ZrCluster* GetFrom(unsigned long clusterNumber) override;
  void RemoveFrom(unsigned long clusterNumber) override;
  void HandsOff(unsigned long clusterNumber) override;
  void Empty() override;
  unsigned long Size() override { return kSize; }

 private:
  ZrCluster** table_;
};

class ZrClusterOnDemandLSet : public ZrOnDemandSet {
 public:
  static const ZrClassIdentifier& Identifier();
  ZrClusterOnDemandLSet(ZrBase* base, int initialCount) : ZrOnDemandSet(ZrSET_L, base, initialCount) {}
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
};

// The iterator of AllocateForRead: the cluster it loaded last, one link.
class ZrStorageReadIterator {
 public:
  ZrStorageReadIterator() = default;
  ZrStorageReadIterator(const ZrStorageReadIterator&) = delete;
  ZrStorageReadIterator& operator=(const ZrStorageReadIterator&) = delete;
  ~ZrStorageReadIterator();
  ZrCluster* cluster = nullptr;
};

class ZrStorage : public ZrObject {
 public:
  static const ZrClassIdentifier& Identifier();
  static const uint16_t IS_DIRTY = 1;
  static const uint16_t READAHEAD_ACTIVE = 2;
  static const uint16_t COLLECTSTORE_ACTIVE = 4;

  // The clusters of a storage in order: element i covers bytes
  // [4096 i, 4096 i + 4095]. The storage keeps them in its persistent
  // cluster set; the interface lets a storage be driven over another list.
  class Clusters {
   public:
    virtual ~Clusters();
    virtual uint32_t Num() = 0;
    // The cluster at that number with one link for the caller.
    virtual int Get(uint32_t number, ZrCluster*& cluster) = 0;
    // Appends a new cluster (the list takes its own link where it keeps one).
    virtual int Append(ZrCluster* cluster) = 0;
    // Deletes the last cluster's object and element; `loaded` receives the
    // cluster when it is in memory, with one link for the caller.
    virtual int DeleteLast(ZrCluster*& loaded) = 0;
    virtual int Lock(uint32_t number, unsigned short lockMode) = 0;
    virtual int Unlock(uint32_t number, unsigned short lockMode) = 0;
    virtual int SetReadAhead(unsigned short count) = 0;
  };

  ZrStorage();
  ZrStorage(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry);
  ZrStorage(const ZrStorage&) = delete;
  ZrStorage& operator=(const ZrStorage&) = delete;
  ~ZrStorage() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  void Activate() override;
  int PreStore(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context) override;
  void* GetAddressPoint(const ZrClassIdentifier& identifier) override;

  unsigned long GetSize() const { return size_; }
  int SetSize(unsigned long size);
  int ReadAt(unsigned long offset, void* buffer, unsigned long count, unsigned long* read);
  int WriteAt(unsigned long offset, const void* buffer, unsigned long count, unsigned long* written);
  int Flush();
  int LockRegion(unsigned long offset, unsigned long length, unsigned short lockMode);
  int UnlockRegion(unsigned long offset, unsigned long length, unsigned short lockMode);
  int AllocateForRead(ZrStorageReadIterator& iterator, unsigned long offset, unsigned long length, void** data,
                      unsigned long* available);
  int AllocateForWrite(unsigned long offset, unsigned long length, void** data, unsigned long* available);
  void SetClusterCache(ZrClusterCache* cache);
  int ActivateReadAhead();
  int StartCollectStore();
  int EndCollectStore();
  static unsigned short& ReadAhead();

  uint16_t GetState() const { return transient_->flags; }
  ZrStorageClusterCache& OwnCache() { return transient_->ownCache; }
  // The positions of the stored members: 0 the cluster set, 1 the size.
  static int MemberOffset(int index);
  // Replaces the cluster list (owned from now on); for a storage kept over
  // another list than its persistent set.
  void SetClusters(Clusters* clusters);
  Clusters& GetClusters() { return *clusters_; }

 private:
  // The cluster of that number through the list, one link for the
  // caller; with `keep` also held by a cache (KeepCluster).
  int FetchCluster(uint32_t number, ZrCluster*& cluster, bool keep = true);
  int KeepCluster(ZrCluster* cluster, uint32_t number);
  int Lock(uint32_t first, uint32_t last, unsigned short mode, uint32_t& done);

  // The stored part: the cluster set and the size in bytes.
  ZrClusterOnDemandLSet cluster_;
  uint32_t size_ = 0;
  Clusters* clusters_;  // owned; over cluster_ unless replaced
  _ZrStorage* transient_;  // owned: flags, external cache, write cluster, own cache
};

class ZrOLEStorage : public ZrStorage {
 public:
  static const ZrClassIdentifier& Identifier();
  ZrOLEStorage();
  ZrOLEStorage(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry);
  ~ZrOLEStorage() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

 private:
  ZrOLEClusterCache* cache_;
};

class ZrOLEStorageAllSet : public ZrAllSet {
 public:
  static const ZrClassIdentifier& Identifier();
  explicit ZrOLEStorageAllSet(ZrBase* base);
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  int Get(ZrOLEStorage*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock, const ZrWatchSpec* watch);
};

#endif
