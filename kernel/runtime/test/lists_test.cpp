// Tests of the kernel's small containers: membership and set operations of
// ZrUniqueRefs with its entry blocks, the reference list, the identifier map
// with its spare entries, collect lists and the identifier list.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "handlerrecorder.h"
#include "kernelstandins.h"
#include "zrchecker.h"
#include "zrlists.h"
#include "zrport.h"
#include "zrtls.h"

namespace {

ZrRef Ref(uint32_t low, uint16_t high = 0, uint16_t database = 1, uint32_t base = 0, uint16_t classNumber = 100,
          uint16_t version = 0) {
  return ZrRef(ZrObjId(base, low, high), database, ZrClassId(classNumber, version));
}

// Walks the whole set and reads each entry through GetRef. The result is itself a set and would
// swallow a member stored twice, so the tests check GetNum as well.
std::set<uint64_t> Members(const ZrUniqueRefs& set) {
  std::set<uint64_t> members;
  ZrHashIterator walk;
  for (_ZrUREntry* e = set.FirstUREntry(walk); e != nullptr; e = set.NextUREntry(walk)) {
    ZrRef r;
    EXPECT_EQ(0, ZrUniqueRefs::GetRef(e, r));
    // Database in the top 16 bits, high word in the next 16, low word in the lower 32, as in Key:
    // Ref(17, 2, 3) gives 0x0003000200000011.
    members.insert(uint64_t{r.database} << 48 | uint64_t{r.id.high} << 32 | r.id.low);
  }
  return members;
}

uint64_t Key(uint32_t low, uint16_t high = 0, uint16_t database = 1) {
  return uint64_t{database} << 48 | uint64_t{high} << 32 | low;
}

// Counts the blocks given back to the heap while it lives.
class FreeCounter {
 public:
  // Remembers the observer it displaces and puts it back at the end of the scope, so frees are
  // counted only within the block where the counter lives.
  FreeCounter() { previous_ = zrport::SetFreeObserver(&FreeCounter::Observe, this); }
  ~FreeCounter() { zrport::SetFreeObserver(previous_, nullptr); }
  int frees = 0;

 private:
  static void Observe(void*, void* self) { ++static_cast<FreeCounter*>(self)->frees; }
  zrport::FreeObserver previous_;
};

}  // namespace

// ---- ZrUniqueRefs

TEST(UniqueRefs, KeyIsSurrogateAndDatabaseOnly) {
  ZrUniqueRefs set;
  EXPECT_EQ(0, set.Add(Ref(17, 2, 3, /*base*/ 9, /*class*/ 120, 1)));
  // Base word and class identifier are no part of the key.
  EXPECT_EQ(-2005, set.Add(Ref(17, 2, 3, 10, 120, 1)));
  EXPECT_EQ(-2005, set.Add(Ref(17, 2, 3, 9, 121, 7)));
  EXPECT_EQ(1u, set.GetNum());
  // Every other part makes another member.
  struct {
    ZrRef r;
  } others[] = {{Ref(18, 2, 3)}, {Ref(17, 1, 3)}, {Ref(17, 2, 4)}, {Ref(17, 0, 0)}};
  // Each differs from the first member in the low word, the high word or the database; the last
  // differs in two of them. One member plus four gives the 5 below.
  for (const auto& other : others) EXPECT_EQ(0, set.Add(other.r));
  EXPECT_EQ(5u, set.GetNum());
  EXPECT_EQ(1, set.Contains(Ref(17, 2, 3, 55)));
  EXPECT_EQ(0, set.Contains(Ref(19, 2, 3)));
}

TEST(UniqueRefs, GetRefWritesOnlyTheKeyParts) {
  ZrUniqueRefs set;
  ASSERT_EQ(0, set.Add(Ref(0xDEADBEEF, 0x1234, 0xABCD, 1, 2, 3)));
  ZrHashIterator walk;
  _ZrUREntry* entry = set.FirstUREntry(walk);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(nullptr, set.NextUREntry(walk));
  // Filled with a base word and class that differ from the ones added (1, 2, 3), so that GetRef
  // writing them would be noticed.
  ZrRef r = Ref(0, 0, 0, /*base*/ 77, /*class*/ 5, 6);
  EXPECT_EQ(0, set.GetRef(entry, r));
  EXPECT_EQ(0xDEADBEEFu, r.id.low);
  EXPECT_EQ(0x1234, r.id.high);
  EXPECT_EQ(0xABCD, r.database);
  EXPECT_EQ(77u, r.id.base);
  EXPECT_EQ(5, r.classId.number);
  EXPECT_EQ(6, r.classId.version);
  // A null entry is answered with -2002 and leaves the reference as it was.
  EXPECT_EQ(-2002, set.GetRef(nullptr, r));
  EXPECT_EQ(0xDEADBEEFu, r.id.low);
}

TEST(UniqueRefs, ManyMembersSurviveGrowthAndRemoval) {
  ZrUniqueRefs set;
  std::set<uint64_t> expected;
  for (uint32_t i = 1; i <= 1000; ++i) {
    // The low words alone are already distinct, so none of the 1000 is a duplicate; the remainders
    // by 5 and 3 vary the other key parts.
    ASSERT_EQ(0, set.Add(Ref(i * 7919u, static_cast<uint16_t>(i % 5), static_cast<uint16_t>(i % 3))));
    expected.insert(Key(i * 7919u, static_cast<uint16_t>(i % 5), static_cast<uint16_t>(i % 3)));
  }
  EXPECT_EQ(1000u, set.GetNum());
  EXPECT_EQ(expected, Members(set));
  // Takes out the odd numbers, 500 of the 1000, which leaves gaps all over the table.
  for (uint32_t i = 1; i <= 1000; i += 2) {
    ASSERT_EQ(0, set.Remove(Ref(i * 7919u, static_cast<uint16_t>(i % 5), static_cast<uint16_t>(i % 3))));
    expected.erase(Key(i * 7919u, static_cast<uint16_t>(i % 5), static_cast<uint16_t>(i % 3)));
  }
  // This is the member for i = 1 (1 % 5 = 1, 1 % 3 = 1), already removed in the loop.
  EXPECT_EQ(-2005, set.Remove(Ref(7919u, 1, 1)));
  EXPECT_EQ(500u, set.GetNum());
  EXPECT_EQ(expected, Members(set));
}

TEST(UniqueRefs, RemovedEntryServesTheNextAdd) {
  ZrUniqueRefs set;
  ASSERT_EQ(0, set.Add(Ref(1)));
  ASSERT_EQ(0, set.Add(Ref(2)));
  ZrHashIterator walk;
  // Kept for its address only: after the Remove it is compared with the entry that holds 3, which
  // shows that the removed entry was used again.
  _ZrUREntry* first = set.FirstUREntry(walk);
  ZrRef r;
  set.GetRef(first, r);
  ASSERT_EQ(0, set.Remove(r));
  ASSERT_EQ(0, set.Add(Ref(3)));
  _ZrUREntry* found = nullptr;
  for (_ZrUREntry* e = set.FirstUREntry(walk); e != nullptr; e = set.NextUREntry(walk))
    if (e->low == 3) found = e;
  EXPECT_EQ(first, found);
}

TEST(UniqueRefs, EntriesComeInBlocksThatOnlyClearFrees) {
  ZrUniqueRefs set;
  // With 128 entries to a block, 200 members need two blocks.
  for (uint32_t i = 1; i <= 200; ++i) ASSERT_EQ(0, set.Add(Ref(i)));
  {
    FreeCounter counter;
    for (uint32_t i = 1; i <= 200; ++i) ASSERT_EQ(0, set.Remove(Ref(i)));
    // Removed entries stay in their blocks (only the table's own bucket
    // array goes when it empties).
    EXPECT_LE(counter.frees, 1);
  }
  for (uint32_t i = 1; i <= 200; ++i) ASSERT_EQ(0, set.Add(Ref(i)));
  ZrHashIterator walk;
  std::set<const void*> before;
  for (_ZrUREntry* e = set.FirstUREntry(walk); e != nullptr; e = set.NextUREntry(walk)) before.insert(e);
  {
    FreeCounter counter;
    EXPECT_EQ(0, set.Clear());
    // The two blocks of 128 entries; the bucket array stays.
    EXPECT_EQ(2, counter.frees);
  }
  EXPECT_EQ(0u, set.GetNum());
  EXPECT_EQ(nullptr, set.FirstUREntry(walk));
  // After Clear a new block serves the next Add.
  HandlerRecorder recorder;
  // With one allocation set to fail, the Add can succeed only from a spare entry. Its -2030 shows
  // that Clear kept none; the set stays empty, and the second Add finds the heap working again.
  zrport::FailNextAllocations(1);
  EXPECT_EQ(-2030, set.Add(Ref(5)));
  EXPECT_EQ(0u, set.GetNum());
  EXPECT_EQ(0, set.Add(Ref(5)));
}

TEST(UniqueRefs, SetOperations) {
  auto make = [](std::initializer_list<uint32_t> lows) {
    auto* set = new ZrUniqueRefs;
    for (uint32_t low : lows) set->Add(Ref(low));
    return set;
  };
  auto keys = [](std::initializer_list<uint32_t> lows) {
    std::set<uint64_t> k;
    for (uint32_t low : lows) k.insert(Key(low));
    return k;
  };
  std::unique_ptr<ZrUniqueRefs> a(make({1, 2, 3, 4})), b(make({3, 4, 5}));

  // Each operation works on a copy, so that a and b keep their members for the following ones.
  ZrUniqueRefs sum(*a);
  sum.Add(*b);
  EXPECT_EQ(keys({1, 2, 3, 4, 5}), Members(sum));

  ZrUniqueRefs difference(*a);
  difference.Remove(*b);
  EXPECT_EQ(keys({1, 2}), Members(difference));

  ZrUniqueRefs kept(*a);
  kept.Retain(*b);
  EXPECT_EQ(keys({3, 4}), Members(kept));

  ZrUniqueRefs both;
  // The 99 must be gone afterwards: Intersect replaces what the target held and does not add to
  // it.
  both.Add(Ref(99));
  both.Intersect(*a, *b);
  EXPECT_EQ(keys({3, 4}), Members(both));
  both.Intersect(*b, *b);
  EXPECT_EQ(keys({3, 4, 5}), Members(both));
  // The target is also an operand here, so the result must not suffer from the target being
  // overwritten.
  a->Intersect(*a, *b);
  EXPECT_EQ(keys({3, 4}), Members(*a));

  ZrUniqueRefs assigned;
  assigned.Add(Ref(42));
  assigned = *b;
  EXPECT_EQ(keys({3, 4, 5}), Members(assigned));
  // Self-assignment must not clear the set before copying from it.
  assigned = assigned;
  EXPECT_EQ(3u, assigned.GetNum());
}

// ---- ZrRefList

TEST(RefList, CopyInAndOut) {
  ZrRefList list;
  // The arguments are low 5, high 1, database 2, base 3, class 4, version 5. Unlike the unique
  // set, the list gives back base word and class too.
  EXPECT_EQ(0, list.CopyIn(Ref(5, 1, 2, 3, 4, 5), 3));
  EXPECT_EQ(0, list.CopyIn(Ref(6), 0));
  ZrRef r;
  uint32_t value = 0;
  EXPECT_EQ(0, list.CopyOut(0, r, value));
  EXPECT_EQ(5u, r.id.low);
  EXPECT_EQ(3u, r.id.base);
  EXPECT_EQ(4, r.classId.number);
  EXPECT_EQ(3u, value);
  // Holds known values so that a refused index can be seen to write nothing. With two entries, 2
  // is the first index past the end.
  ZrRef untouched = Ref(77);
  value = 99;
  EXPECT_EQ(-502, list.CopyOut(2, untouched, value));
  EXPECT_EQ(-502, list.CopyOut(-1, untouched, value));
  EXPECT_EQ(77u, untouched.id.low);
  EXPECT_EQ(99u, value);

  // A local reference goes in with database 0 and comes out without it.
  ZrLocalRef local(ZrObjId(1, 8, 2), ZrClassId(33, 1));
  EXPECT_EQ(0, list.CopyIn(local, 7));
  EXPECT_EQ(0, list.CopyOut(2, r, value));
  EXPECT_EQ(0, r.database);
  EXPECT_EQ(8u, r.id.low);
  // Entry 0 was stored with database 2; a local reference has no place for it and takes the
  // identifier and class only.
  ZrLocalRef back;
  EXPECT_EQ(0, list.CopyOut(0, back, value));
  EXPECT_EQ(5u, back.id.low);
  EXPECT_EQ(4, back.classId.number);
  EXPECT_EQ(3u, value);
  EXPECT_EQ(-502, list.CopyOut(3, back, value));
}

// ---- ZrOIDMap

namespace {

struct Thing {
  ZrObjId id;
  int released = 0;
};

ZrObjId Id(uint32_t low, uint16_t high = 0, uint32_t base = 0) { return ZrObjId(base, low, high); }

// Stores pointers to objects that the tests own. The key is not kept apart but read from the
// object through KeyOf, and Release just counts, so a test can tell a released value from a merely
// removed one.
class ThingMap : public ZrOIDMap {
 public:
  // Emptied here and not left to the base's destructor, because by then virtual calls would no
  // longer reach this class's KeyOf and Release.
  ~ThingMap() override { EmptyTable(nullptr); }
  const ZrObjId& KeyOf(void* value) const override { return static_cast<Thing*>(value)->id; }
  void Release(void* value) override { ++static_cast<Thing*>(value)->released; }
};

}  // namespace

TEST(OIDMap, ValueOperations) {
  ThingMap map;
  Thing a{Id(1, 0, 7)}, b{Id(2, 1)}, a2{Id(1, 0, 8)};
  EXPECT_EQ(0, map.Insert(a.id, &a));
  EXPECT_EQ(-2005, map.Insert(a2.id, &a2));  // same surrogate, other base word
  EXPECT_EQ(&a, map.Get(Id(1, 0, 99)));
  EXPECT_EQ(nullptr, map.Get(Id(1, 1)));

  // For a key not yet in the map, Exchange inserts the value and returns null; for a known key it
  // swaps the value and returns the old one.
  EXPECT_EQ(nullptr, map.Exchange(b.id, &b));
  EXPECT_EQ(&b, map.Get(b.id));
  EXPECT_EQ(&a, map.Exchange(a.id, &a2));
  EXPECT_EQ(&a2, map.Get(a.id));

  // Take with a second argument leaves that value in place of the one taken. For an unknown key it
  // returns null and, unlike Exchange, inserts nothing.
  EXPECT_EQ(&a2, map.Take(a.id, &a));
  EXPECT_EQ(&a, map.Get(a.id));
  EXPECT_EQ(nullptr, map.Take(Id(3), &a));
  EXPECT_EQ(nullptr, map.Get(Id(3)));

  EXPECT_EQ(&b, map.Take(b.id));
  EXPECT_EQ(nullptr, map.Get(b.id));
  EXPECT_EQ(nullptr, map.Take(b.id));
  EXPECT_EQ(1u, map.GetNum());
}

TEST(OIDMap, EmptyReleasesEveryValueAndStopsAtALostKey) {
  ThingMap map;
  // Sized once and never grown, so the addresses stored in the map stay valid.
  std::vector<Thing> things(50);
  for (uint32_t i = 0; i < things.size(); ++i) {
    things[i].id = Id(i + 1, static_cast<uint16_t>(i));
    ASSERT_EQ(0, map.Insert(things[i].id, &things[i]));
  }
  EXPECT_EQ(0, map.Empty());
  EXPECT_EQ(0u, map.GetNum());
  for (const Thing& t : things) EXPECT_EQ(1, t.released);

  Thing lost{Id(5)};
  ASSERT_EQ(0, map.Insert(lost.id, &lost));
  // Empty asks the object for its key, gets 6 and finds no entry under it. It stops with -1 and
  // does not release the value.
  lost.id.low = 6;  // the object's key no longer finds its entry
  EXPECT_EQ(-1, map.Empty());
  EXPECT_EQ(0, lost.released);
  // With the old key back, the entry is found again and the map is empty before its destructor
  // runs.
  lost.id.low = 5;
  EXPECT_EQ(0, map.Empty());
}

TEST(OIDMap, KeepsTenSpareEntries) {
  ThingMap map;
  std::vector<Thing> things(15);
  for (uint32_t i = 0; i < things.size(); ++i) {
    things[i].id = Id(i + 1);
    ASSERT_EQ(0, map.Insert(things[i].id, &things[i]));
  }
  {
    FreeCounter counter;
    // Fifteen entries are taken out and ten may stay as spares, so 15 - 10 = 5 are freed.
    for (const Thing& t : things) ASSERT_EQ(&t, map.Take(t.id));
    // Five entries go back to the heap, ten stay as spares.
    EXPECT_EQ(5, counter.frees);
  }
  // The ten spare entries serve the next inserts without the heap.
  HandlerRecorder recorder;
  // Ten failures are armed, but ten inserts succeed because none of them asks the heap. The
  // eleventh does and gets -2030.
  zrport::FailNextAllocations(10);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(0, map.Insert(things[i].id, &things[i]));
  EXPECT_EQ(-2030, map.Insert(things[10].id, &things[10]));
  // Disarms the nine failures still pending, which would otherwise hit later allocations.
  zrport::FailNextAllocations(0);
  EXPECT_EQ(10u, map.GetNum());
}

// ---- ZrCollectList

TEST(CollectList, OnlyTheOutermostEndSyncs) {
  CountingAdmin admin;
  // A value of its own, so that the 7 returned by the last EndCollect can be recognized as Sync's
  // answer passed on.
  admin.answer = 7;
  StandInBase base(&admin);
  StandInResource resource(&base);
  ZrCollectList list(&resource, 0);

  // Returns 0 for the outermost start and 1 for a nested one.
  EXPECT_EQ(0, list.StartCollect());
  EXPECT_EQ(1, list.StartCollect());
  EXPECT_EQ(1, list.StartCollect());
  // The argument 1 asks for the list to be given back, but an inner end only lowers the nesting
  // and neither syncs nor looks further.
  EXPECT_EQ(0, list.EndCollect(1));
  EXPECT_EQ(0, list.EndCollect(1));
  EXPECT_EQ(0, admin.syncs);
  EXPECT_EQ(7, list.EndCollect(0));
  EXPECT_EQ(1, admin.syncs);
  EXPECT_EQ(&list, admin.lastList);
  EXPECT_EQ(0, list.GetNesting());
  EXPECT_EQ(0, list.StartCollect());
}

TEST(CollectList, ReleaseGivesTheListBack) {
  CountingAdmin admin;
  StandInBase base(&admin);
  StandInResource resource(&base);
  ZrCollectList list(&resource, 0);
  ZrTLS* me = ZrTLS::GetThreadLocalStorage();
  ASSERT_EQ(0, list.TryToOccupy(me));
  // The link runs both ways, from list to thread and from thread to list. The test sets this half
  // itself, so that a release has both to clear.
  me->collectList = &list;

  list.StartCollect();
  // With 0 the outermost end syncs but keeps both links; with 1, further down, it syncs and clears
  // both.
  EXPECT_EQ(0, list.EndCollect(0));
  EXPECT_EQ(me, list.GetOccupant());
  EXPECT_EQ(&list, me->collectList);

  list.StartCollect();
  EXPECT_EQ(0, list.EndCollect(1));
  EXPECT_EQ(nullptr, list.GetOccupant());
  EXPECT_EQ(nullptr, me->collectList);
  EXPECT_EQ(2, admin.syncs);
}

TEST(CollectList, WithoutAdministrationObjectNothingSyncs) {
  StandInBase base(nullptr);
  StandInResource resource(&base);
  ZrCollectList list(&resource, 1);
  // Two ways to have nothing to sync with: a session without an administration object, and a list
  // without a resource. Both ends still answer 0.
  list.StartCollect();
  EXPECT_EQ(0, list.EndCollect(1));
  ZrCollectList orphan(nullptr, 0);
  orphan.StartCollect();
  EXPECT_EQ(0, orphan.EndCollect(1));
  EXPECT_EQ(1, list.GetFlag());
}

TEST(CollectList, OneThreadOccupiesTheList) {
  StandInBase base;
  StandInResource resource(&base);
  ZrCollectList list(&resource, 0);
  // A null thread record is accepted with 0 but does not occupy the list.
  EXPECT_EQ(0, list.TryToOccupy(nullptr));
  EXPECT_EQ(nullptr, list.GetOccupant());

  const int kThreads = 8;
  std::atomic<int> winners{0}, losers{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // Each thread fetches its own record, as the list tells its claimants apart by that address.
      ZrTLS* me = ZrTLS::GetThreadLocalStorage();
      while (!go) std::this_thread::yield();
      int result = list.TryToOccupy(me);
      (result == 0 ? winners : losers)++;
      // The holder may claim it again; nobody else may.
      if (result == 0) {
        EXPECT_EQ(0, list.TryToOccupy(me));
      }
      // Every record lives until all have tried, so that no record of an
      // ended thread comes back at the same address.
      while (winners + losers < kThreads) std::this_thread::yield();
    });
  }
  // Lets all threads go at once, so that their claims really compete; exactly one may get 0.
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(1, winners);
  EXPECT_EQ(kThreads - 1, losers);
  // The winner's thread has ended without giving the list back, so it must be cleared before this
  // thread can claim it.
  list.ClearTLS();
  EXPECT_EQ(0, list.TryToOccupy(ZrTLS::GetThreadLocalStorage()));
}

TEST(CollectList, Entries) {
  ZrCollectList list(nullptr, 0);
  CLEnt first{}, second{}, out{};
  first.reference = Ref(1);
  first.kind = 1;
  second.reference = Ref(2);
  second.kind = 2;
  second.depth = 3;
  second.mode = 4116;
  second.watch = Ref(9);
  EXPECT_EQ(0, list.AppendEntry(first));
  // Inserting at 0 moves the entry appended before to index 1.
  EXPECT_EQ(0, list.InsertEntry(0, second));
  ASSERT_EQ(0, list.GetEntry(0, out));
  EXPECT_EQ(2u, out.reference.id.low);
  EXPECT_EQ(4116, out.mode);
  EXPECT_EQ(9u, out.watch.id.low);
  ASSERT_EQ(0, list.GetEntry(1, out));
  EXPECT_EQ(1, out.kind);
  EXPECT_EQ(-502, list.GetEntry(2, out));
  EXPECT_EQ(2u, list.GetCount());
}

// ---- ZrObjIdList

TEST(ObjIdList, NewestFirstAndClear) {
  ZrObjIdList list;
  for (uint32_t i = 1; i <= 3; ++i) ASSERT_EQ(0, list.Add(Id(i, 0, 5)));
  std::vector<uint32_t> order;
  for (const ZrObjIdList::Item* item = list.First(); item != nullptr; item = ZrObjIdList::Next(item))
    order.push_back(item->id.low);
  EXPECT_EQ((std::vector<uint32_t>{3, 2, 1}), order);
  list.Clear();
  EXPECT_EQ(nullptr, list.First());
  ASSERT_EQ(0, list.Add(Id(4)));  // freed by the destructor
}

// ---- Thread helpers

TEST(ThreadHelpers, CurrentProcessIsPerThread) {
  // An invented address that is compared but never dereferenced.
  auto* mine = reinterpret_cast<ZrProcess*>(0x1000);
  // The function returns a reference to the thread's own slot, so assigning to the call sets it.
  GetThreadLocalCurrentProcess() = mine;
  EXPECT_EQ(mine, ZrTLS::GetThreadLocalStorage()->currentProcess);
  ZrProcess* seenElsewhere = mine;
  // The new thread finds null in its slot, not the value set here; the start value is non-null so
  // that this can be seen.
  std::thread([&] { seenElsewhere = GetThreadLocalCurrentProcess(); }).join();
  EXPECT_EQ(nullptr, seenElsewhere);
  EXPECT_EQ(mine, GetThreadLocalCurrentProcess());
  // Reset, because later cases on this thread would otherwise find the invented pointer.
  GetThreadLocalCurrentProcess() = nullptr;
}

TEST(ThreadHelpers, UseCSKeepsThePreviousValue) {
  // Each call returns the value set by the one before. The first expects 0, so no earlier case may
  // leave another value behind, and the last call sets 0 again.
  EXPECT_EQ(0u, UseCS(3));
  EXPECT_EQ(3u, UseCS(5));
  EXPECT_EQ(5u, UseCS(0));
}
