// Tests of storage clusters (clamped transfers, the modified bit that
// decides a store, the address points, class identifiers), the storage's
// state block, the dependent list of lock and watch descriptors, and the
// default states of the query value records with the iterator wrapper.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "zrcluster.h"
#include "zrdeplist.h"
#include "zrqvalues.h"
#include "zrsysclassids.h"

namespace {

// ---- Cluster

TEST(Cluster, TransfersStayInsideTheDataBlock) {
  // The expected count is what is left of the 4096-byte block: 4096 - 4000 = 96 for the first
  // case. The offset 0xFFFFFFFF with length 2 adds up to 1 in 32 bits, so a clamp that compared
  // the sum with 4096 would let it through.
  struct Case {
    uint32_t offset;
    uint32_t length;
    uint32_t copied;
  };
  const Case cases[] = {
      {4000, 200, 96},          // clamped to the end
      {0, 4096, 4096},          {4095, 1, 1},
      {100, 0xFFFFFF00u, 3996},  // offset + length wraps in 32 bits
      {4096, 10, 0},            // at or past the end: nothing
      {0xFFFFFFFFu, 2, 0},      {10, 0, 0},
  };
  // One block long, although two cases ask for more bytes than that: the clamp must come before
  // the copy, or WriteAt would read past the end of this vector.
  std::vector<unsigned char> source(4096, 0xAB);
  for (const Case& c : cases) {
    ZrObjId id(0, 1, 0);
    ZrPtr2SurrTuple* entry = nullptr;
    // A new cluster for each case, so neither the bytes nor the modified mark of an earlier case
    // can show up in the checks below.
    ZrCluster cluster(nullptr, &id, entry);  // loaded: clean
    ASSERT_EQ(0, cluster.GetState());
    cluster.WriteAt(c.offset, source.data(), c.length);
    EXPECT_EQ(ZrCluster::kModified, cluster.GetState()) << c.offset;  // also for no bytes
    // The argument 0 asks for the data without marking the cluster modified; 1 marks it, as the
    // store test shows.
    const unsigned char* data = cluster.GetData(0);
    uint32_t written = 0;
    for (uint32_t i = 0; i < ZrCluster::kDataSize; ++i) written += data[i] == 0xAB;
    EXPECT_EQ(c.copied, written) << c.offset << " " << c.length;
    std::vector<unsigned char> back(4096, 0);
    // ReadAt must clamp just as WriteAt does; the count it returns is compared, not the bytes it
    // copies.
    EXPECT_EQ(c.copied, cluster.ReadAt(c.offset, back.data(), c.length)) << c.offset << " " << c.length;
  }
}

// PreStore answers 0 when the cluster has to be written and 4103 when nothing changed since its
// last store. The calls build on each other, so their order matters.
TEST(Cluster, StoreWritesOnlyAfterAChange) {
  ZrObjId id(0, 7, 0);
  ZrPtr2SurrTuple* entry = nullptr;
  ZrCluster loaded(nullptr, &id, entry);
  unsigned char byte = 0;
  loaded.ReadAt(5, &byte, 1);
  loaded.GetData(0);
  EXPECT_EQ(4103, loaded.PreStore(FLAT, nullptr, nullptr, nullptr));  // only read
  // Asking for writable data sets the mark at once, whether or not the caller then changes a byte.
  loaded.GetData(1);
  EXPECT_EQ(0, loaded.PreStore(FLAT, nullptr, nullptr, nullptr));  // written once
  // The PreStore before this one took the mark away, so a second store without a new change has
  // nothing to do.
  EXPECT_EQ(4103, loaded.PreStore(FLAT, nullptr, nullptr, nullptr));
  loaded.WriteAt(0, &byte, 0);
  EXPECT_EQ(0, loaded.PreStore(FLAT, nullptr, nullptr, nullptr));

  // A cluster made from a number has no stored copy yet, so it starts out modified, unlike one
  // made from an object identifier.
  ZrCluster fresh(12);
  EXPECT_EQ(12u, fresh.GetNumber());
  EXPECT_EQ(0, fresh.PreStore(DEEP, nullptr, nullptr, nullptr));  // new: written by its first store
  EXPECT_EQ(4103, fresh.PreStore(DEEP, nullptr, nullptr, nullptr));
  EXPECT_EQ(4096, ZrCluster::GetDataSize());
}

TEST(Cluster, AddressPointsAndIdentifiers) {
  ZrCluster cluster(0);
  EXPECT_EQ(98, cluster.GetClassIdentifier().GetLocalClassId().number);
  // Compares addresses: the cluster hands out the one shared identifier object of class 98, not an
  // equal copy.
  EXPECT_EQ(ZrSystemClassIdentifier(98), &cluster.GetClassIdentifier());
  struct Case {
    ZrClassIdentifier id;
    bool self;
  };
  // Two class numbers lead to the cluster itself, its own 98 and 0, whatever the version. Another
  // number gives null, whether it is near (95) or far (1000).
  const Case cases[] = {
      {ZrClassIdentifier(0, 98, nullptr), true},
      {ZrClassIdentifier(3, 98, nullptr), true},  // version ignored
      {ZrClassIdentifier(0, 0, nullptr), true},   // class number 0
      {ZrClassIdentifier(5, 0, nullptr), true},
      {ZrClassIdentifier(0, 95, nullptr), false},
      {ZrClassIdentifier(0, 1000, nullptr), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.self ? static_cast<void*>(&cluster) : nullptr, cluster.GetAddressPoint(c.id))
        << c.id.GetLocalClassId().number;
  }
  // The reference has a class of its own, 97, and names 98 as the class it refers to. Made without
  // an object, it holds an identifier whose low part is 0.
  ZrClusterOnDemand reference(nullptr);
  EXPECT_EQ(97, reference.GetClassIdentifier().GetLocalClassId().number);
  EXPECT_EQ(98, reference.GetDescIdentifier().GetLocalClassId().number);
  EXPECT_EQ(0u, reference.GetRef().id.low);
  // Storage offsets.
  EXPECT_EQ(0u, ZrCluster::ClusterOf(4095));
  EXPECT_EQ(1u, ZrCluster::ClusterOf(4096));
  EXPECT_EQ(0u, ZrCluster::OffsetIn(4096));
  // An offset splits into a cluster number and a rest below 4096: 0x5123 = 5 * 0x1000 + 0x123.
  EXPECT_EQ(0x123u, ZrCluster::OffsetIn(0x5123));
  EXPECT_EQ(5u, ZrCluster::ClusterOf(0x5123));
}

TEST(Cluster, LoadFactoryMakesALoadedCluster) {
  ZrObjId id(0, 9, 0);
  ZrPtr2SurrTuple* entry = nullptr;
  // The factory returns a more general type, hence the cast. The new object belongs to the caller,
  // who deletes it below.
  auto* made = static_cast<ZrCluster*>(ZrMakeCluster(nullptr, &id, entry, nullptr));
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(0, made->GetState());
  EXPECT_EQ(9u, made->GetObjectId().low);
  delete made;
}

TEST(Cluster, StorageStateBlockDefaults) {
  // No storage lives at this address. The state block may keep the pointer and hand it to its
  // cache, but must not follow it while it is constructed.
  auto* owner = reinterpret_cast<ZrStorage*>(0x1000);
  _ZrStorage state(owner);
  EXPECT_EQ(0, state.flags);
  EXPECT_EQ(nullptr, state.clusterCache);
  EXPECT_EQ(nullptr, state.pendingCluster);
  EXPECT_EQ(owner, state.storage);
  EXPECT_EQ(10u, state.ownCache.GetCapacity());
  EXPECT_EQ(owner, state.ownCache.GetStorage());
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(nullptr, state.ownCache.Slot(i));
}

// ---- Dependent list

std::vector<int*> Items(const ZrDependentList& list) {
  // Lists the dependents from the head on, so the comparisons below check the order as well as the
  // contents.
  std::vector<int*> out;
  for (ZrSimpleLinkedListItem* at = list.First(); at != nullptr; at = at->Next())
    out.push_back(static_cast<int*>(static_cast<ZrDependentItem*>(at)->GetDependent()));
  return out;
}

// Remove answers -2005 for a dependent that is not in the list, and leaves the list as it was. The
// dependents are local ints, so the list may free its own items but not what they point to.
TEST(DependentList, InsertAtTheHeadContainsAndRemove) {
  int a = 0, b = 0, c = 0;
  ZrDependentList list;
  EXPECT_EQ(0, list.Contains(&a));
  EXPECT_EQ(-2005, list.Remove(&a));  // empty
  EXPECT_EQ(0, list.Insert(&a));
  EXPECT_EQ(1, list.Contains(&a));
  EXPECT_EQ((std::vector<int*>{&a}), Items(list));
  list.Insert(&b);
  list.Insert(&c);
  EXPECT_EQ((std::vector<int*>{&c, &b, &a}), Items(list));
  EXPECT_EQ(0, list.Remove(&b));  // the second of three
  EXPECT_EQ((std::vector<int*>{&c, &a}), Items(list));
  EXPECT_EQ(-2005, list.Remove(&b));
  EXPECT_EQ((std::vector<int*>{&c, &a}), Items(list));
  // The list is now a, c, a. Dropping the first a leaves c, a; dropping the last would leave a, c,
  // which the next comparison would catch.
  list.Insert(&a);  // held twice: the one nearer the head goes
  EXPECT_EQ(0, list.Remove(&a));
  EXPECT_EQ((std::vector<int*>{&c, &a}), Items(list));
  list.Clear();
  EXPECT_EQ(nullptr, list.First());
  list.Clear();  // empty: nothing to do
  EXPECT_EQ(0, list.Contains(&c));
}

// ---- Query value records

TEST(QueryValues, DefaultStates) {
  ZrQSortValueDesc desc;
  EXPECT_EQ(0, desc.word1);
  EXPECT_EQ(0, desc.half1);
  EXPECT_EQ(0, desc.flag);
  EXPECT_EQ(0, desc.word2);
  EXPECT_EQ(-1, desc.field1);
  EXPECT_EQ(-1, desc.field2);
  EXPECT_EQ(0, desc.half2);
  // Array elements must get the same start values through the default constructor, the -1 of
  // field2 included.
  ZrQSortValueDesc many[3];
  for (const ZrQSortValueDesc& d : many) EXPECT_EQ(-1, d.field2);

  auto* values = new ZrQSortValue[2];
  EXPECT_EQ(nullptr, values[0].value);
  EXPECT_EQ(0, values[1].length);
  EXPECT_EQ(0, values[1].flags);
  // Memory from malloc, because the destructor releases the value; the delete[] at the end of the
  // test sets that off.
  values[0].value = std::malloc(8);  // freed by the value's destructor
  values[0].length = 8;
  ZrRef ref(ZrObjId(1, 2, 3), 4, ZrClassId(500, 6));
  {
    // The inner block ends the entry's life before the array's. The entry keeps the pointer it was
    // given and must not free the array, or the delete[] below would free it twice.
    ZrQListEntry entry(values, ref);
    EXPECT_EQ(values, entry.sortValues);
    EXPECT_EQ(1, entry.flags);
    EXPECT_EQ(2u, entry.ref.id.low);
    EXPECT_EQ(3u, entry.ref.id.high);
    EXPECT_EQ(4, entry.ref.database);
    EXPECT_EQ(500, entry.ref.classId.number);
    EXPECT_EQ(6, entry.ref.classId.version);
  }
  // The entry left the array to its owner.
  EXPECT_EQ(8, values[0].length);
  delete[] values;
}

// Records which call arrived and answers each with a code of its own, so a wrapper that forwards
// to the wrong method or changes the result is noticed.
class CountingIterator : public ZrQListResultIterator {
 public:
  explicit CountingIterator(std::vector<int>* calls, bool* deleted) : calls_(calls), deleted_(deleted) {}
  ~CountingIterator() override { *deleted_ = true; }
  int First() override { return Note(1); }
  int Next() override { return Note(2); }
  int Previous() override { return Note(3); }
  int Last() override { return Note(4); }
  int Get(ZrQListEntry*& entry) override {
    // A marker address that is compared but not followed; it shows that the wrapper passes the
    // reference parameter through.
    entry = reinterpret_cast<ZrQListEntry*>(0x10);
    return Note(5);
  }
  int Delete() override { return Note(6); }

 private:
  int Note(int op) {
    calls_->push_back(op);
    // Operation 3, for example, gives -2008.
    return -2005 - op;
  }
  std::vector<int>* calls_;
  bool* deleted_;
};

TEST(QueryValues, WrapperForwardsAndOwns) {
  std::vector<int> calls;
  bool deleted = false;
  {
    // The wrapper takes over the iterator. The flag lives outside this block, so it can still be
    // read after the wrapper has deleted the iterator.
    ZrQIteratorWrapper wrapper(new CountingIterator(&calls, &deleted));
    EXPECT_EQ(-2006, wrapper.First());
    EXPECT_EQ(-2007, wrapper.Next());
    EXPECT_EQ(-2008, wrapper.Previous());
    EXPECT_EQ(-2009, wrapper.Last());
    ZrQListEntry* entry = nullptr;
    EXPECT_EQ(-2010, wrapper.Get(entry));
    EXPECT_EQ(reinterpret_cast<ZrQListEntry*>(0x10), entry);
    EXPECT_EQ(-2011, wrapper.Delete());
    EXPECT_FALSE(deleted);
  }
  EXPECT_TRUE(deleted);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6}), calls);
}

}  // namespace
