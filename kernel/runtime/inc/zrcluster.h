// The storage cluster: a persistent object that holds 4096 bytes of a
// persistent byte storage and is written only when changed since its last
// store; the on-demand reference to a cluster; and the state block that a
// storage keeps for itself with its own cache of cluster objects. A storage
// offset o lies in cluster o >> 12 at o & 0xfff.
#ifndef ZRCLUSTER_H
#define ZRCLUSTER_H

#include <cstdint>

#include "zrobject.h"
#include "zrondemand.h"

class ZrCluster;
class ZrClusterCache;
class ZrStorage;

class ZrCluster : public ZrObject {
 public:
  static constexpr uint32_t kDataSize = 4096;
  static constexpr uint16_t kModified = 0x1;  // state word bit 0
  // What PreStore answers when there is nothing to write.
  static constexpr int kNothingToStore = 4103;

  // A new cluster of that number: modified.
  explicit ZrCluster(uint32_t number);
  // The load constructor: clean; data and number come from the stored
  // object.
  ZrCluster(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry);

  // ---- Virtual operations replaced.
  ~ZrCluster() override;
  // System class 98.
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // The cluster itself for its own class (any version) and for class
  // number 0; null otherwise.
  void* GetAddressPoint(const ZrClassIdentifier& identifier) override;
  // Nothing to do.
  void Activate() override;
  // 0 (and clean) when modified since the last store, else 4103: the store
  // is skipped and reports success.
  int PreStore(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context) override;

  static int GetDataSize() { return kDataSize; }
  static const ZrClassIdentifier& Identifier();
  // The cluster and in-cluster offset of a storage byte offset.
  static uint32_t ClusterOf(uint64_t offset) { return static_cast<uint32_t>(offset >> 12); }
  static uint32_t OffsetIn(uint64_t offset) { return static_cast<uint32_t>(offset & 0xfff); }

  uint32_t GetNumber() const { return clusterNum_; }
  // The data block; a nonzero mark counts as a change.
  unsigned char* GetData(int mark);
  // Copies up to 4096 - offset bytes (none from an offset of 4096 or more);
  // the cluster counts as changed even when nothing was copied.
  void WriteAt(uint32_t offset, const void* source, uint32_t length);
  // Copies up to 4096 - offset bytes; the count copied.
  uint32_t ReadAt(uint32_t offset, void* destination, uint32_t length) const;

  uint16_t GetState() const { return clusterState_; }
  // The positions of the stored members: 0 the data, 1 the number.
  static int MemberOffset(int index);

 private:
  // The bytes that a transfer at the offset may touch: the end is computed
  // in 64 bits, so no offset and length wrap.
  static uint32_t Clamp(uint32_t offset, uint32_t length);

  unsigned char data_[kDataSize] = {};
  uint32_t clusterNum_ = 0;
  uint16_t clusterState_ = 0;  // in memory only
};

// The class dictionary's factory for loading a cluster: a new cluster made
// by the load constructor; null when memory cannot be had.
void* ZrMakeCluster(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* reserved);

class ZrClusterOnDemand : public ZrOnDemand {
 public:
  // An empty reference whose own handle is the base's current resource.
  explicit ZrClusterOnDemand(ZrBase* base);
  ~ZrClusterOnDemand() override;
  // System class 97.
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // ZrCluster's.
  const ZrClassIdentifier& GetDescIdentifier() const override;
};

// The storage's own cache of changed and read clusters: a table of N
// cluster objects (10 when the storage is made), each holding one link, and
// a fill index. Registering at the last entry flushes the whole table in one
// collect store of the storage and empties it (zrstorage.cpp).
class ZrStorageClusterCache {
 public:
  ZrStorageClusterCache(ZrStorage* storage, uint32_t capacity);
  // Every cached cluster forgets its link; the table is freed.
  ~ZrStorageClusterCache();
  ZrStorageClusterCache(const ZrStorageClusterCache&) = delete;
  ZrStorageClusterCache& operator=(const ZrStorageClusterCache&) = delete;
  uint32_t GetCapacity() const { return capacity_; }
  ZrStorage* GetStorage() const { return storage_; }
  // Slot i of the table (below the capacity), null when empty.
  ZrCluster*& Slot(uint32_t i) { return table_[i]; }
  uint32_t GetFill() const { return fill_; }
  // -1 for null and 1 for a cluster held already (both success for the
  // callers); else the cluster takes the fill index and a link, and at the
  // last entry the table is flushed and emptied (the flush's result).
  int Register(ZrCluster* cluster);
  // -2012 without storage. Stores every entry (depth 0) inside one collect
  // store; each forgets its link; the first store error stops the walk.
  int Flush();
  // Every entry forgets its link; the fill index returns to 0.
  void Empty();
  // Drops the entry of that cluster, which forgets its link.
  void Remove(ZrCluster* cluster);
  // Flushes, then replaces the table by an empty one of n entries.
  int SetSize(unsigned short n);

 private:
  ZrStorage* storage_;
  uint32_t capacity_;
  ZrCluster** table_;
  uint32_t fill_ = 0;
};

// The state block a storage makes for itself and owns.
class _ZrStorage {
 public:
  static constexpr uint16_t kSizeChanged = 0x1;   // PreStore of the storage answers 4103 while clear
  static constexpr uint16_t kReadAhead = 0x2;     // read-ahead switched on
  static constexpr uint16_t kCollecting = 0x4;    // stores collected in the internal transaction
  static constexpr uint32_t kOwnCacheCapacity = 10;

  explicit _ZrStorage(ZrStorage* storage);
  ~_ZrStorage();
  _ZrStorage(const _ZrStorage&) = delete;
  _ZrStorage& operator=(const _ZrStorage&) = delete;

  uint16_t flags;
  ZrClusterCache* clusterCache;  // the outside cache; not owned
  ZrCluster* pendingCluster;     // last handed out for writing
  ZrStorage* storage;            // the owner
  ZrStorageClusterCache ownCache;
};

#endif
