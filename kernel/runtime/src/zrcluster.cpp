// Storage clusters: the data block with its clamped transfers and the
// modified bit that decides whether a store writes the cluster; the
// on-demand reference to a cluster and the storage's state block.
#include "zrcluster.h"

#include <cstring>
#include <new>

#include "zrbase.h"
#include "zrsysclassids.h"

namespace {

const unsigned short kClusterClass = 98;
const unsigned short kClusterOnDemandClass = 97;

}  // namespace

// A cluster made from a number starts with the modified bit set, so its first PreStore lets the
// store go ahead even if nobody has put data into it.
ZrCluster::ZrCluster(uint32_t number) : clusterNum_(number), clusterState_(kModified) {}

ZrCluster::ZrCluster(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}

ZrCluster::~ZrCluster() = default;

const ZrClassIdentifier& ZrCluster::Identifier() { return *ZrSystemClassIdentifier(kClusterClass); }

const ZrClassIdentifier& ZrCluster::GetClassIdentifier() const { return Identifier(); }

// Besides its own class, whatever the version, a local class number of 0 is accepted too; another
// class gets a null pointer.
void* ZrCluster::GetAddressPoint(const ZrClassIdentifier& identifier) {
  if (identifier.EqualWithoutVersion(Identifier())) return this;
  if (identifier.GetLocalClassId().number == 0) return this;
  return nullptr;
}

void ZrCluster::Activate() {}

// Testing the bit also clears it: a second store without a change in between returns
// kNothingToStore.
int ZrCluster::PreStore(ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*, void**) {
  if ((clusterState_ & kModified) == 0) return kNothingToStore;
  clusterState_ &= static_cast<uint16_t>(~kModified);
  return 0;
}

// The bit is set before the caller has written anything. Whoever writes through the pointer must
// pass a nonzero mark, or PreStore finds no change and the new bytes stay out of the store.
unsigned char* ZrCluster::GetData(int mark) {
  if (mark != 0) clusterState_ |= kModified;
  return data_;
}

uint32_t ZrCluster::Clamp(uint32_t offset, uint32_t length) {
  if (offset >= kDataSize) return 0;
  // The sum is taken in 64 bits because it could wrap in 32: offset kDataSize - 10 with length
  // 0xFFFFFFFF gives 10, not a small wrapped end that passes the test.
  uint64_t end = static_cast<uint64_t>(offset) + length;
  return end > kDataSize ? kDataSize - offset : length;
}

void ZrCluster::WriteAt(uint32_t offset, const void* source, uint32_t length) {
  uint32_t count = Clamp(offset, length);
  if (count > 0 && source != nullptr) std::memcpy(data_ + offset, source, count);
  // Set even when nothing was copied, whether for a null source or an offset past the end.
  clusterState_ |= kModified;
}

uint32_t ZrCluster::ReadAt(uint32_t offset, void* destination, uint32_t length) const {
  uint32_t count = Clamp(offset, length);
  if (count == 0 || destination == nullptr) return 0;
  std::memcpy(destination, data_ + offset, count);
  return count;
}

// Offsets are measured on a real object, built once; an unknown index gives 0, the same as a
// member at the start would.
int ZrCluster::MemberOffset(int index) {
  static ZrPtr2SurrTuple* none = nullptr;
  static const ZrCluster sample(nullptr, nullptr, none);
  const char* start = reinterpret_cast<const char*>(&sample);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(sample.data_) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&sample.clusterNum_) - start);
    default: return 0;
  }
}

void* ZrMakeCluster(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void*) {
  return new (std::nothrow) ZrCluster(base, id, entry);
}

// ---- ZrClusterOnDemand

ZrClusterOnDemand::ZrClusterOnDemand(ZrBase* base)
    : ZrOnDemand(base != nullptr ? base->CurrentTransactionResource() : nullptr) {}

ZrClusterOnDemand::~ZrClusterOnDemand() = default;

const ZrClassIdentifier& ZrClusterOnDemand::GetClassIdentifier() const {
  return *ZrSystemClassIdentifier(kClusterOnDemandClass);
}

const ZrClassIdentifier& ZrClusterOnDemand::GetDescIdentifier() const { return ZrCluster::Identifier(); }

// ---- The storage's state block

ZrStorageClusterCache::ZrStorageClusterCache(ZrStorage* storage, uint32_t capacity)
    : storage_(storage), capacity_(capacity), table_(new (std::nothrow) ZrCluster*[capacity]()) {
  // Without a table the capacity must read 0, so that no slot is looked for behind the null
  // pointer.
  if (table_ == nullptr) capacity_ = 0;
}

ZrStorageClusterCache::~ZrStorageClusterCache() {
  // The slots have to be emptied while the table that holds them still exists.
  Empty();
  delete[] table_;
}

_ZrStorage::_ZrStorage(ZrStorage* owner)
    : flags(0), clusterCache(nullptr), pendingCluster(nullptr), storage(owner), ownCache(owner, kOwnCacheCapacity) {}

_ZrStorage::~_ZrStorage() {
  storage = nullptr;
  flags = 0;
  // The pointer is dropped, not deleted; ownCache is destroyed after this body has run.
  clusterCache = nullptr;
  pendingCluster = nullptr;
}
