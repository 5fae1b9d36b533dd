// Tests of storage clusters and of the kernel's persistent system classes
// in memory: the storage over a cluster list of the test's own (which
// counts links and can refuse a lock), its sizes, reads, writes, direct
// pointers, region locks and flushes, the own cache's fill index and the
// OLE cluster cache; the persistent lock and check-out property, the
// property word, and the spy without a transaction. A storage without a
// base cannot write anything: every store that is not skipped fails with
// -2012, so a flush that answers 0 wrote nothing; one assigned to a base
// of the set fixtures writes through the test registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "setfixture.h"
#include "zrstorage.h"
#include "zrsysclass.h"

namespace {

// The clusters of a storage kept in memory; each element holds a link.
class MemoryClusters : public ZrStorage::Clusters {
 public:
  // Gives back one link per element: the one Append took, or the first link of a cluster that a
  // test pushed straight into the vector.
  ~MemoryClusters() override {
    for (ZrCluster* cluster : clusters) cluster->Forget(nullptr, nullptr);
  }
  uint32_t Num() override { return static_cast<uint32_t>(clusters.size()); }
  // A number past the end answers -2005 with a null cluster. Otherwise the caller gets a link of
  // its own and has to forget it.
  int Get(uint32_t number, ZrCluster*& cluster) override {
    cluster = nullptr;
    if (number >= clusters.size()) return -2005;
    cluster = clusters[number];
    cluster->Remember();
    return 0;
  }
  // The list takes a link of its own, so the caller's link stays with the caller.
  int Append(ZrCluster* cluster) override {
    cluster->Remember();
    clusters.push_back(cluster);
    return 0;
  }
  // The element leaves without a Forget, so its link passes to the caller. The list must not be
  // empty, because back() of an empty vector is undefined.
  int DeleteLast(ZrCluster*& loaded) override {
    loaded = clusters.back();
    clusters.pop_back();
    return 0;
  }
  // The event is recorded before the refusal, so a refused lock shows up in events but not in
  // locked.
  int Lock(uint32_t number, unsigned short) override {
    events.push_back("lock " + std::to_string(number));
    if (static_cast<int>(number) == failLockAt) return -2040;
    locked.insert(number);
    return 0;
  }
  int Unlock(uint32_t number, unsigned short) override {
    events.push_back("unlock " + std::to_string(number));
    locked.erase(number);
    return 0;
  }
  int SetReadAhead(unsigned short count) override {
    readAhead = count;
    return 0;
  }

  std::vector<ZrCluster*> clusters;
  std::set<uint32_t> locked;
  std::vector<std::string> events;
  int failLockAt = -1;
  // -1 cannot come out of an unsigned short, so it marks that SetReadAhead has not been called.
  int readAhead = -1;
};

// The list pointer is kept beside the storage so that tests can look into it and set its answers.
// It must not be used after the storage is gone, nor deleted here.
struct Fixture {
  Fixture() : list(new MemoryClusters) { storage.SetClusters(list); }
  ZrStorage storage;
  MemoryClusters* list;  // owned by the storage
};

// A clean cluster, as one loaded from the database.
ZrCluster* Loaded(uint32_t low) {
  ZrObjId id(0, low, 0);
  ZrPtr2SurrTuple* entry = nullptr;
  // Made without a base. The caller holds the first link and has to forget it or leave it to a
  // list.
  return static_cast<ZrCluster*>(ZrMakeCluster(nullptr, &id, entry, nullptr));
}

}  // namespace

// The sizes are set one after another on the same storage, so the rows cover growing and
// shrinking. From 4096 to 4097 a second cluster is added; 0 is raised to size 1 with one cluster;
// 0xFFFFFFFF leaves size 0 and no cluster, and the 5 after it shows that an emptied storage can
// grow again.
TEST(Storage, SizesAndClusterCounts) {
  struct Case {
    unsigned long size;
    unsigned long expected;
    size_t clusters;
  } cases[] = {{0, 1, 1},          {1, 1, 1},          {4096, 4096, 1}, {4097, 4097, 2},
               {3 * 4096, 12288, 3}, {0xFFFFFFFFul, 0, 0}, {5, 5, 1}};
  Fixture f;
  for (const Case& c : cases) {
    EXPECT_EQ(f.storage.SetSize(c.size), 0) << c.size;
    EXPECT_EQ(f.storage.GetSize(), c.expected) << c.size;
    EXPECT_EQ(f.list->clusters.size(), c.clusters) << c.size;
    EXPECT_NE(f.storage.GetState() & ZrStorage::IS_DIRTY, 0) << c.size;
  }
  for (size_t i = 0; i < f.list->clusters.size(); ++i) EXPECT_EQ(f.list->clusters[i]->GetNumber(), i);
}

// A size has 32 bits (all of them set meaning 0): a write or size whose end
// lies beyond is refused, and the storage keeps its size and clusters.
TEST(Storage, AnEndBeyondThirtyTwoBitsIsRefusedAndKeepsTheStorage) {
  struct Case {
    const char* call;
    unsigned long offset;
    unsigned long count;
  } cases[] = {{"write", 0xFFFFFFF0ul, 0x20},         {"write", 0xFFFFFFF0ul, 0x0F},
               {"write", 0x100000000ul, 1},           {"write", 0, 0x100000000ul},
               {"write", 1, ~0ul},                    {"allocate", 0xFFFFFFF0ul, 0x20},
               {"allocate", 0xFFFFFFF0ul, 0x0F},      {"size", 0x100000000ul, 0},
               {"size", 0x100003000ul, 0},            {"size", ~0ul, 0}};
  for (const Case& c : cases) {
    Fixture f;
    ASSERT_EQ(f.storage.SetSize(3 * 4096), 0);
    std::vector<ZrCluster*> before = f.list->clusters;
    char buffer[0x20];
    std::memset(buffer, 'x', sizeof buffer);
    unsigned long done = 7;
    void* data = buffer;
    int result = 0;
    if (std::strcmp(c.call, "write") == 0) {
      result = f.storage.WriteAt(c.offset, buffer, c.count, &done);
      EXPECT_EQ(done, 0u) << c.call << " " << c.offset;
    } else if (std::strcmp(c.call, "allocate") == 0) {
      result = f.storage.AllocateForWrite(c.offset, c.count, &data, &done);
    } else {
      result = f.storage.SetSize(c.offset);
    }
    EXPECT_EQ(result, -2005) << c.call << " " << c.offset << " " << c.count;
    EXPECT_EQ(f.storage.GetSize(), 3u * 4096) << c.call << " " << c.offset << " " << c.count;
    EXPECT_EQ(f.list->clusters, before) << c.call << " " << c.offset << " " << c.count;
  }
}

TEST(Storage, AWriteAcrossAClusterBorderGrowsAndWritesOneByteIntoEach) {
  Fixture f;
  unsigned long written = 0;
  // Offset 4095 is the last byte of cluster 0, so the second byte lands at the start of cluster 1
  // and the size becomes 4095 + 2 = 4097.
  ASSERT_EQ(f.storage.WriteAt(4095, "AB", 2, &written), 0);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(f.storage.GetSize(), 4097u);
  ASSERT_EQ(f.list->clusters.size(), 2u);
  EXPECT_EQ(f.list->clusters[0]->GetData(0)[4095], 'A');
  EXPECT_EQ(f.list->clusters[1]->GetData(0)[0], 'B');
  // Three zeroed bytes: the two that are read and a terminator for the string comparison. The read
  // below asks for 10 but is cut to the 4097 - 4095 = 2 bytes that exist.
  char back[3] = {};
  // Starts at a value that neither read gives, so the count seen afterwards must have been written
  // by ReadAt.
  unsigned long read = 9;
  ASSERT_EQ(f.storage.ReadAt(4095, back, 10, &read), 0);
  EXPECT_EQ(read, 2u);
  EXPECT_STREQ(back, "AB");
  // At the size: nothing to read, and no failure.
  EXPECT_EQ(f.storage.ReadAt(4097, back, 1, &read), 0);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(f.storage.ReadAt(4097, back, 1, nullptr), 0);
}

TEST(Storage, DirectPointersReachToTheEndOfTheirCluster) {
  Fixture f;
  ASSERT_EQ(f.storage.SetSize(8192), 0);
  ZrStorageReadIterator it;
  void* data = nullptr;
  unsigned long available = 0;
  // The first cluster ends at 4096, so 4096 - 4000 = 96 of the 200 bytes can be reached through
  // one pointer. The caller has to ask again for the rest.
  ASSERT_EQ(f.storage.AllocateForRead(it, 4000, 200, &data, &available), 0);
  EXPECT_EQ(available, 96u);
  EXPECT_EQ(data, f.list->clusters[0]->GetData(0) + 4000);
  // 8100 + 100 = 8200 passes the size of 8192. Unlike ReadAt, which shortens such a request, this
  // call refuses it.
  EXPECT_EQ(f.storage.AllocateForRead(it, 8100, 100, &data, &available), -2005);  // beyond the size
  EXPECT_EQ(f.storage.AllocateForRead(it, 8100, 1, nullptr, &available), 0);
  ASSERT_EQ(f.storage.AllocateForRead(it, 8190, 2, &data, &available), 0);
  EXPECT_EQ(available, 2u);  // the end of the storage comes first
  EXPECT_EQ(data, f.list->clusters[1]->GetData(0) + 4094);

  unsigned long wrote = 0;
  // A write may go past the end: the size grows to 9000 + 10 = 9010, which needs a third cluster,
  // and the pointer lies 9000 - 8192 = 808 bytes into it.
  ASSERT_EQ(f.storage.AllocateForWrite(9000, 10, &data, &wrote), 0);
  EXPECT_EQ(f.storage.GetSize(), 9010u);
  EXPECT_EQ(wrote, 9010u - 9000u);
  EXPECT_EQ(data, f.list->clusters[2]->GetData(0) + (9000 - 8192));
}

TEST(Storage, APartlyLockedRegionUnlocksExactlyWhatThisCallLocked) {
  Fixture f;
  ASSERT_EQ(f.storage.SetSize(4 * 4096), 0);
  f.list->failLockAt = 2;
  // Clusters 0 and 1 are locked and 2 is refused. The two are released in reverse order, 2 is not
  // unlocked because it was never held, and 3 is not asked for at all.
  EXPECT_EQ(f.storage.LockRegion(0, 4 * 4096, 2), -2040);
  EXPECT_TRUE(f.list->locked.empty());
  const std::vector<std::string> expected = {"lock 0", "lock 1", "lock 2", "unlock 1", "unlock 0"};
  EXPECT_EQ(f.list->events, expected);

  f.list->events.clear();
  f.list->failLockAt = -1;
  // Bytes 4095 and 4096 lie on both sides of the border, so two bytes lock clusters 0 and 1.
  EXPECT_EQ(f.storage.LockRegion(4095, 2, 2), 0);  // two clusters
  EXPECT_EQ(f.list->locked, (std::set<uint32_t>{0, 1}));
  EXPECT_EQ(f.storage.UnlockRegion(4095, 2, 2), 0);
  EXPECT_TRUE(f.list->locked.empty());
  EXPECT_EQ(f.storage.LockRegion(5 * 4096, 1, 2), 0);  // beyond the size: nothing
  // Two locks and two unlocks since the clear; the region beyond the size added no event.
  EXPECT_EQ(f.list->events.size(), 4u);
}

TEST(Storage, AFlushOfCleanClustersWritesNothing) {
  Fixture f;
  // Pushed directly instead of through Append, so the first link of each cluster passes to the
  // list and its destructor gives it back.
  for (uint32_t i = 0; i < 3; ++i) f.list->clusters.push_back(Loaded(i + 1));
  // Clean storage too: the first flush clears the mark of a new storage.
  EXPECT_EQ(f.storage.Flush(), 0);
  EXPECT_EQ(f.storage.GetState() & ZrStorage::IS_DIRTY, 0);
  char byte = 0;
  ASSERT_EQ(f.storage.ReadAt(0, &byte, 1, nullptr), 0);  // size 0: nothing loaded
  EXPECT_EQ(f.storage.Flush(), 0);
  for (ZrCluster* cluster : f.list->clusters) EXPECT_EQ(cluster->GetState() & ZrCluster::kModified, 0);
}

TEST(Storage, AFailingStoreOfAnExternalCacheClusterIsTheFlushResult) {
  ZrOLEStorage storage;
  auto* list = new MemoryClusters;
  storage.SetClusters(list);
  // A storage in the OLE cache with a changed cluster: without a base its
  // store fails.
  ASSERT_EQ(storage.WriteAt(10, "x", 1, nullptr), 0);
  ASSERT_EQ(list->clusters.size(), 1u);
  // The changed cluster is not in the own cache, so Flush can only meet the failing store by
  // writing the external cache too.
  EXPECT_EQ(storage.OwnCache().GetFill(), 0u);  // the external cache holds it
  EXPECT_EQ(storage.Flush(), -2012);
}

// The storage stores, deletes and lets go of its record and clusters with
// no lock and no watch: a batch resource, which refuses any lock request,
// takes its size changes, writes and flushes under a default lock of its
// own, and nothing is unlocked on the way.
TEST(Storage, UnderABatchResourceWithADefaultLockItsStoresTakeNoLock) {
  SetWorld world;
  const ZrLockSpec lock(READvWRITE, FLAT);
  ASSERT_EQ(world.resource->SetLockSpec(&lock), 0);
  auto* storage = new ZrStorage;
  auto* list = new MemoryClusters;
  storage->SetClusters(list);
  ASSERT_EQ(storage->Assign(&world.base, nullptr), 0);
  world.registry.calls.clear();
  world.registry.lastLock = &lock;
  EXPECT_EQ(storage->SetSize(10), 0);
  unsigned long written = 0;
  EXPECT_EQ(storage->WriteAt(4095, "AB", 2, &written), 0);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(storage->Flush(), 0);
  EXPECT_EQ(storage->SetSize(4096), 0);
  EXPECT_EQ(storage->GetSize(), 4096u);
  EXPECT_EQ(list->clusters.size(), 1u);
  const std::vector<std::string>& calls = world.registry.calls;
  EXPECT_GT(std::count(calls.begin(), calls.end(), "store 0"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "unlock"), 0);
  EXPECT_EQ(world.registry.lastLock, nullptr);
  world.resource->SetLockSpec(nullptr);
  storage->SetClusters(new MemoryClusters);
  storage->SetTransactionResource(nullptr);
  storage->Forget(reinterpret_cast<const ZrLockSpec*>(ZR_NO_SPEC_MARK),
                  reinterpret_cast<const ZrWatchSpec*>(ZR_NO_SPEC_MARK));
}

TEST(StorageClusterCache, TheTenthClusterFlushesAllTenAndTheFillIndexReturnsToZero) {
  ZrStorage storage;
  ZrStorageClusterCache& cache = storage.OwnCache();
  ASSERT_EQ(cache.GetCapacity(), 10u);
  std::vector<ZrCluster*> clusters;
  for (uint32_t i = 0; i < 10; ++i) clusters.push_back(Loaded(i + 1));
  // A null cluster is refused and takes no slot: the first real one below still brings the fill to
  // 1.
  EXPECT_EQ(cache.Register(nullptr), -1);
  for (uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(cache.Register(clusters[i]), 0);
    EXPECT_EQ(cache.GetFill(), i + 1);
    // One link is the test's and one the cache's.
    EXPECT_EQ(clusters[i]->GetLinkCount(), 2u);
  }
  // A cluster already held takes no second slot. Otherwise the fill would reach 10 here, the cache
  // would flush early, and the next cluster would leave a fill of 1 instead of 0.
  EXPECT_EQ(cache.Register(clusters[3]), 1);  // held already
  EXPECT_EQ(cache.Register(clusters[9]), 0);  // clean clusters: every store skipped
  EXPECT_EQ(cache.GetFill(), 0u);
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(cache.Slot(i), nullptr);
    EXPECT_EQ(clusters[i]->GetLinkCount(), 1u);
  }
  // A changed cluster cannot be written without a base: the flush says so.
  ZrCluster* changed = new ZrCluster(0);
  EXPECT_EQ(cache.Register(changed), 0);
  // Resizing writes out what the cache holds. The failed store is the answer, but it does not stop
  // the resize: the capacity still becomes 3 and the cache is emptied.
  EXPECT_EQ(cache.SetSize(3), -2012);
  EXPECT_EQ(cache.GetCapacity(), 3u);
  EXPECT_EQ(cache.GetFill(), 0u);
  changed->Forget(nullptr, nullptr);
  for (ZrCluster* cluster : clusters) cluster->Forget(nullptr, nullptr);
}

TEST(OLEClusterCache, EntriesByClusterNumberWithOneLinkEach) {
  ZrOLEClusterCache cache;
  EXPECT_EQ(cache.Size(), 10u);
  ZrCluster* a = new ZrCluster(1);
  ZrCluster* b = new ZrCluster(1);
  cache.PutInto(a, 1);
  cache.PutInto(nullptr, 2);
  // Index 10 is one past the ten entries. The call is ignored and takes no link, so the count
  // below is 2: the test's and that of entry 1.
  cache.PutInto(a, 10);  // outside the table
  EXPECT_EQ(a->GetLinkCount(), 2u);
  // GetFrom adds a link for the caller, which the Forget below gives back.
  ZrCluster* got = cache.GetFrom(1);
  EXPECT_EQ(got, a);
  EXPECT_EQ(a->GetLinkCount(), 3u);
  a->Forget(nullptr, nullptr);
  EXPECT_EQ(cache.GetFrom(10), nullptr);
  cache.PutInto(b, 1);  // replaces a, which forgets its link
  EXPECT_EQ(a->GetLinkCount(), 1u);
  EXPECT_EQ(b->GetLinkCount(), 2u);
  cache.HandsOff(1);  // cleared without forgetting
  EXPECT_EQ(b->GetLinkCount(), 2u);
  EXPECT_EQ(cache.GetFrom(1), nullptr);
  // Gives back the link that HandsOff left behind. Without this, b would still have 2 links after
  // Empty instead of 1.
  b->Forget(nullptr, nullptr);
  cache.PutInto(b, 4);
  cache.Empty();
  EXPECT_EQ(b->GetLinkCount(), 1u);
  a->Forget(nullptr, nullptr);
  b->Forget(nullptr, nullptr);
  ZrClusterCache none;
  EXPECT_EQ(none.GetFrom(0), nullptr);
  EXPECT_EQ(none.Size(), 0u);
}

TEST(Storage, ClassIdentifiersAndReadAhead) {
  ZrStorage storage;
  ZrOLEStorage ole;
  EXPECT_EQ(storage.GetClassIdentifier().GetLocalClassId().number, 95);
  EXPECT_EQ(ole.GetClassIdentifier().GetLocalClassId().number, 93);
  EXPECT_EQ(storage.GetAddressPoint(ZrClassIdentifier(1, 95, nullptr)), &storage);
  EXPECT_EQ(storage.GetAddressPoint(ZrClassIdentifier(0, 0, nullptr)), &storage);
  EXPECT_EQ(storage.GetAddressPoint(ZrClassIdentifier(0, 98, nullptr)), nullptr);
  EXPECT_EQ(ZrStorage::ReadAhead(), 10);
  auto* list = new MemoryClusters;
  storage.SetClusters(list);
  EXPECT_EQ(storage.ActivateReadAhead(), 0);
  EXPECT_EQ(list->readAhead, 10);
  // Reset so that a second call to the list would show as 10 again.
  list->readAhead = -1;
  EXPECT_EQ(storage.ActivateReadAhead(), 0);  // once per storage
  EXPECT_EQ(list->readAhead, -1);
}

TEST(SystemClasses, PersistentLockAndCheckOutProperty) {
  ZrRef object(ZrObjId(0, 42, 0), 0, ZrClassId());
  auto* lock = new ZrPersistentLock(object, 2, ZrString("user"), 7, ZrString("client"));
  EXPECT_EQ(lock->GetDepth(), FLAT);
  EXPECT_EQ(lock->GetOrigin().id.low, 42u);
  EXPECT_EQ(lock->GetClassIdentifier().GetLocalClassId().number, 66);
  EXPECT_EQ(lock->GetLinkCount(), 1u);
  ZrDateTime workspace = ZrDateTime::Null();
  {
    // The property takes a link to the lock and gives it back when the block ends, so the count
    // goes from 1 to 2 and back.
    ZrCheckOutProperty property(object, workspace, ZrString("user"), lock);
    EXPECT_EQ(property.GetClassIdentifier().GetLocalClassId().number, 64);
    EXPECT_EQ(lock->GetLinkCount(), 2u);
    ZrPersistentLock* out = nullptr;
    EXPECT_EQ(property.GetPersLock(out), 0);
    EXPECT_EQ(property.GetPersLock(out), 0);
    EXPECT_EQ(out, lock);
    // Two gets are paired with two ungets, after which the test's link and the property's remain.
    EXPECT_EQ(property.UngetPersLock(), 0);
    EXPECT_EQ(property.UngetPersLock(), 0);
    EXPECT_EQ(lock->GetLinkCount(), 2u);
  }
  EXPECT_EQ(lock->GetLinkCount(), 1u);
  lock->Forget(nullptr, nullptr);

  ZrCheckOutProperty none(object, workspace, ZrString("user"), nullptr);
  ZrPersistentLock* out = lock;
  // A property without a lock is no failure: the answer is 0 and the pointer is set to null, so
  // callers have to check the pointer and not just the code.
  EXPECT_EQ(none.GetPersLock(out), 0);
  EXPECT_EQ(out, nullptr);
  ZrDeletedProperty deleted(object);
  ZrPersistentWorkspace record(workspace, ZrString("w"), ZrString("s"), ZrString("c"));
  EXPECT_EQ(deleted.GetClassIdentifier().GetLocalClassId().number, 62);
  EXPECT_EQ(record.GetClassIdentifier().GetLocalClassId().number, 60);
  EXPECT_EQ(deleted.GetObjRef().id.low, 42u);
}

TEST(SystemClasses, PropertyWord) {
  // The assignment operators a derived struct gets by itself hide those of its base, so the one
  // taking a word has to be named here.
  struct Probe : ZrProperties {
    using ZrProperties::operator=;
  };
  Probe word;
  EXPECT_EQ(static_cast<unsigned short>(word), 0);
  ZrOnDemand object;
  // With no bits set the two calls differ: DeleteProperties answers the positive 2703,
  // DeleteIfCheckedOut plain 0.
  EXPECT_EQ(word.DeleteProperties(object), 2703);
  EXPECT_EQ(word.DeleteIfCheckedOut(object), 0);
  // A bit that belongs to neither mark. It has to survive the setting and unsetting below: 0x80
  // becomes 0x83 with both marks and ends as 0x80.
  word = static_cast<unsigned short>(0x80);
  word.SetPersistentLock();
  word.SetCheckOutProperty();
  EXPECT_EQ(static_cast<unsigned short>(word), 0x83);
  // No stored check-out property: the bits stay.
  EXPECT_EQ(word.DeleteProperties(object), -2054);
  EXPECT_EQ(word.DeleteIfCheckedOut(object), -2054);
  EXPECT_EQ(static_cast<unsigned short>(word), 0x83);
  word.UnsetCheckOutProperty();
  EXPECT_EQ(word.GetCheckOutProperty(), 0);
  EXPECT_EQ(word.GetPersistentLock(), 1);
  word.UnsetPersistentLock();
  EXPECT_EQ(static_cast<unsigned short>(word), 0x80);
}

TEST(SystemClasses, SpyWithoutTransactionAndItsRefusals) {
  ZrObjectSpy spy(nullptr);
  EXPECT_EQ(spy.IsAssigned(), 0);
  EXPECT_EQ(spy.GetNum(), 0u);
  // Without a transaction, positioning and reading fail with -2012, while the changing calls
  // further down are refused with -2998.
  EXPECT_EQ(spy.Seek(0, ZrEND), -2012);
  ZrObject* out = nullptr;
  EXPECT_EQ(spy.baseGet(&out, 0, ZrSTART, nullptr, nullptr), -2012);
  ZrRef ref;
  EXPECT_EQ(spy.baseFind(ref), -2012);
  ZrObject* object = new ZrObject;
  ZrOnDemand element;
  EXPECT_EQ(spy.Append(object), -2998);
  EXPECT_EQ(spy.Append(object, 0), -2998);
  EXPECT_EQ(spy.Insert(object), -2998);
  EXPECT_EQ(spy.Put(element), -2998);
  EXPECT_EQ(spy.Delete(0), -2998);
  EXPECT_EQ(spy.Clear(), -2998);
  EXPECT_EQ(spy.SetReadAhead(3), -2998);
  EXPECT_EQ(spy.Lock(nullptr, nullptr), -2998);
  EXPECT_EQ(spy.CheckIn(FLAT), -2998);
  EXPECT_EQ(spy.GetNum(), 0u);
  // The refused Append and Insert calls took no link, so the object still belongs to the caller,
  // who has to forget it.
  EXPECT_EQ(object->GetLinkCount(), 1u);
  // The cast gives the null pointer a type, which selects the overload for objects.
  EXPECT_EQ(spy.Unget(static_cast<ZrObject*>(nullptr), nullptr, nullptr), 0);
  object->Forget(nullptr, nullptr);
}
