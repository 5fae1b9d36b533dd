// The object manager and the object space: registering on an unused and a
// used object, the argument codes, unregistering the last client, the wait
// for a descriptor occupied by another thread (section 9 stays free while
// it lasts, -2057 after 500 attempts), releasing locks along sub-object
// entries by depth with cycles, cleaning a transaction, classes in use, the
// marks of an aborted storage transaction, and the object space's stale
// entries and unique objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "configfixture.h"
#include "descfixture.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrmgr.h"
#include "zrobject.h"
#include "zrobjmgrcodes.h"
#include "zrobjspace.h"
#include "zrport.h"
#include "zrrefer.h"
#include "zrtls.h"

namespace {

// ---- Registering

TEST_F(TwoClients, TheFirstRegistrationMakesTheDescriptor) {
  const struct {
    unsigned short countFirst;
    int second;
  } cases[] = {{0, 0}, {1, WRN_ZR_HAD_REFERENCES}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.countFirst);
    EXPECT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, c.countFirst), WRN_ZR_NEW_DESCRIPTOR);
    EXPECT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), c.second);
    EXPECT_EQ(mgr.GetDescriptorCount(), 1u);
    ASSERT_EQ(mgr.Clean(&txA), 0);
  }
}

// The batch question marks exactly the references with a descriptor, also
// when no descriptor exists at all (no earlier mark stays).
TEST_F(TwoClients, HasDescriptorsMarksExactlyTheDescribedReferences) {
  ZrRef other = ref;
  other.id.low += 1;
  const ZrRef refs[] = {other, ref, other};
  uint8_t has[3];
  std::memset(has, 0xFF, sizeof has);
  mgr.HasDescriptors(refs, 3, has);
  EXPECT_EQ(std::vector<uint8_t>(has, has + 3), (std::vector<uint8_t>{0, 0, 0}));
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 0), WRN_ZR_NEW_DESCRIPTOR);
  std::memset(has, 0xFF, sizeof has);
  mgr.HasDescriptors(refs, 3, has);
  EXPECT_EQ(std::vector<uint8_t>(has, has + 3), (std::vector<uint8_t>{0, 1, 0}));
  ASSERT_EQ(mgr.Clean(&txA), 0);
}

TEST_F(TwoClients, RegisteringNeedsABucketAndAFreeOccupiedResult) {
  ZrObjectDesc* desc = nullptr;
  ZrClientInfo* client = nullptr;
  ZrLockDesc* lock = nullptr;
  ZrWatchDesc* watch = nullptr;
  EXPECT_EQ(mgr.RegisterClient(resA, nullptr, nullptr, ref, desc, lock, watch, 0, 0, 1, 0, nullptr, client), -2090);
  int occupied = 0;
  EXPECT_EQ(mgr.RegisterClient(resA, nullptr, &occupied, ref, desc, lock, watch, 0, 0, 1, 0, DescBucket(), client),
            -2002);
  EXPECT_EQ(mgr.GetDescriptorCount(), 0u);
  // With an occupied result the occupation stays with the caller.
  occupied = -1;
  ASSERT_EQ(mgr.RegisterClient(resA, nullptr, &occupied, ref, desc, lock, watch, 0, 0, 1, 0, DescBucket(), client),
            WRN_ZR_NEW_DESCRIPTOR);
  EXPECT_EQ(occupied, 0);
  EXPECT_TRUE(desc->IsOccupiedBy(ZrTLS::GetThreadLocalStorage()));
  EXPECT_EQ(client, desc->FindClient(resA));
  // Unregistering without occupation gives the occupation back; the
  // reference keeps the descriptor.
  EXPECT_EQ(mgr.UnregisterClient(resA, nullptr, 0, ref, 0, 0), 0);
  EXPECT_FALSE(desc->IsOccupiedBy(ZrTLS::GetThreadLocalStorage()));
  EXPECT_EQ(Desc(), desc);
}

TEST_F(TwoClients, AFailedFirstRegistrationLeavesNoDescriptor) {
  resA->ChangeModelBits(ZR_MODEL_OPTIMISTIC, true);
  EXPECT_EQ(Watch(resA, 0x3), -2047);
  EXPECT_EQ(mgr.GetDescriptorCount(), 0u);
}

TEST_F(TwoClients, UnregisteringTheLastClientDeletesTheDescriptor) {
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), WRN_ZR_NEW_DESCRIPTOR);
  ASSERT_EQ(Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), 0);
  EXPECT_EQ(mgr.UnregisterClient(resA, nullptr, 0, ref, 0, 1), 0);
  EXPECT_NE(Desc(), nullptr);
  EXPECT_EQ(mgr.UnregisterClient(resB, nullptr, 0, ref, 0, 1), 0);
  ZrObjectDesc* desc = nullptr;
  EXPECT_EQ(mgr.FindDescriptor(ref, desc), -2050);
  EXPECT_EQ(mgr.UnregisterClient(resB, nullptr, 0, ref, 0, 1), -2050);
}

// A latch of the thread tests.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    wake_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    wake_.wait(guard, [this] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool open_ = false;
};

TEST_F(TwoClients, AnOccupiedDescriptorIsWaitedForOutsideSection9) {
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), WRN_ZR_NEW_DESCRIPTOR);
  ZrObjectDesc* desc = Desc();
  Latch occupied, registering, registered, sectionTaken;
  std::atomic<bool> done{false};
  std::atomic<int> registerResult{1};
  std::atomic<bool> takenDuringWait{false};
  // The holder occupies the descriptor until the registration has ended.
  std::thread holder([&] {
    ASSERT_EQ(desc->Occupy(nullptr, -1), 0);
    occupied.Open();
    registered.Wait();
    desc->Release(nullptr);
  });
  occupied.Wait();
  std::thread waiter([&] {
    registering.Open();
    registerResult = Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1);
    done = true;
    registered.Open();
  });
  // A third thread takes section 9 while the registration waits.
  std::thread third([&] {
    registering.Wait();
    mgr.BeginCriticalSection("third");
    takenDuringWait = !done;
    mgr.EndCriticalSection("third");
    sectionTaken.Open();
  });
  third.join();
  waiter.join();
  holder.join();
  EXPECT_TRUE(takenDuringWait);
  EXPECT_EQ(registerResult, -2057);
  // B left no entry; once free the descriptor takes B.
  EXPECT_EQ(desc->FindClient(resB), nullptr);
  EXPECT_EQ(Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), 0);
}

// ---- Releasing along references

// Objects 1, 2 and 3, each registered for A, with their sub-object
// entries; object 1 is locked and the lock spread as the storage path
// spreads it, each time with the object it came from as module.
struct WalkCase {
  const char* name;
  ZrDepthMode depth;
  std::vector<std::pair<uint32_t, std::pair<uint32_t, uint16_t>>> entries;  // from, to, entry flags
  std::vector<std::pair<uint32_t, uint32_t>> spreads;  // from, to
  std::vector<uint32_t> keptAfter;  // objects that still hold a lock after the release
};

TEST_F(TwoClients, ReleasingALockFollowsTheDepthAndStopsOnCycles) {
  const WalkCase cases[] = {
      {"self reference", DEEP, {{1, {1, 0}}}, {{1, 1}}, {}},
      {"cycle of two", DEEP, {{1, {2, 0}}, {2, {1, 0}}}, {{1, 2}, {2, 1}}, {}},
      {"chain of three", DEEP, {{1, {2, 0}}, {2, {3, 0}}, {3, {1, 0}}}, {{1, 2}, {2, 3}, {3, 1}}, {}},
      {"shallow stops at a reference", SHALLOW, {{1, {2, 0}}, {1, {3, ZR_SUBOBJ_EMBEDDED}}}, {{1, 2}, {1, 3}},
       {2}},
      {"no on-demand stops at an on-demand one", NO_ONDEMAND, {{1, {2, ZR_SUBOBJ_ONDEMAND}}, {1, {3, 0}}},
       {{1, 2}, {1, 3}}, {2}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t n = 1; n <= 3; ++n) {
      const ZrRef at = TestRef(n);
      ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1, &at), WRN_ZR_NEW_DESCRIPTOR);
    }
    for (const auto& entry : c.entries) {
      const ZrRef from = TestRef(entry.first);
      Desc(&from)->AppendSubObj(TestRef(entry.second.first), entry.second.second);
    }
    const ZrRef first = TestRef(1);
    ZrLockDesc request(ZrLockSpec(READvWRITE, c.depth), &txA, -3);
    ASSERT_EQ(Register(resA, &request, nullptr, 0, 0, &first), WRN_ZR_HAD_REFERENCES);
    for (const auto& spread : c.spreads) {
      const ZrRef from = TestRef(spread.first);
      const ZrRef to = TestRef(spread.second);
      ZrLockDesc lockDesc(ZrLockSpec(READvWRITE, c.depth), &txA, -3);
      lockDesc.target = Desc(&first);
      ZrLockDesc* lock = &lockDesc;
      ZrWatchDesc* none = nullptr;
      ZrClientInfo* client = nullptr;
      ASSERT_GE(mgr.LockWatchOccupied(Desc(&to), resA, lock, none, 0, 0, 0, 0, Desc(&from), client), 0);
    }
    const ZrLockSpec spec(READvWRITE, c.depth);
    EXPECT_EQ(mgr.UnLockWatch(resA, first, &spec, nullptr), 0);
    for (uint32_t n = 1; n <= 3; ++n) {
      const ZrRef at = TestRef(n);
      const bool kept = std::find(c.keptAfter.begin(), c.keptAfter.end(), n) != c.keptAfter.end();
      EXPECT_EQ(Desc(&at)->GetLocks().size(), kept ? 1u : 0u) << n;
      EXPECT_EQ(Desc(&at)->GetStateFlags() & ZR_DESC_WALKED, 0) << n;
    }
    ASSERT_EQ(mgr.Clean(&txA), 0);
    ASSERT_EQ(mgr.GetDescriptorCount(), 0u);
  }
}

TEST_F(TwoClients, ReleasingTheOnlyLockOfAClientDeletesTheDescriptor) {
  ZrRef self = TestRef(9);
  ZrLockDesc request(ZrLockSpec(EXCLUSIVE, DEEP), &txA, -3);
  ASSERT_EQ(Register(resA, &request, nullptr, 0, 0, &self), WRN_ZR_NEW_DESCRIPTOR);
  Desc(&self)->AppendSubObj(self, 0);
  const ZrLockSpec spec(EXCLUSIVE, DEEP);
  EXPECT_EQ(mgr.UnLockWatch(resA, self, &spec, nullptr), 0);
  EXPECT_EQ(Desc(&self), nullptr);
  // Nothing left to release.
  EXPECT_EQ(mgr.UnLockWatch(resA, self, &spec, nullptr), -2045);
  const ZrWatchSpec watch(0x4, FLAT);
  EXPECT_EQ(mgr.UnLockWatch(resA, self, nullptr, &watch), -2046);
}

// ---- Releasing a resource's locks at the end of its outermost level

// Sleeps of the object manager's pauses, not slept: each is counted, opens
// `sleepOpens` and, when set, waits for `sleepAwaits`.
std::atomic<int> sleepCount{0};
Latch* sleepOpens = nullptr;
Latch* sleepAwaits = nullptr;
void CountedSleep(int64_t) {
  ++sleepCount;
  if (sleepOpens != nullptr) sleepOpens->Open();
  if (sleepAwaits != nullptr) sleepAwaits->Wait();
}

// An object locked, unlocked and locked again is noted each time; the
// notes stay below the first limit of 1024 however often that happens, and
// a take hands out every noted object and leaves no note behind.
TEST_F(TwoClients, NotesOfAnObjectLockedAgainAndAgainStaySmallAndEveryObjectIsTaken) {
  std::set<uint32_t> noted;
  for (uint32_t i = 0; i < 5000; ++i) {
    resA->NoteCountedLock(TestRef(1));
    noted.insert(1);
    if (i % 10 == 0) {
      resA->NoteCountedLock(TestRef(100 + i / 10));
      noted.insert(100 + i / 10);
    }
  }
  const std::vector<ZrRef> taken = resA->TakeCountedLocks();
  EXPECT_LT(taken.size(), 1024u);
  std::set<uint32_t> lows;
  for (const ZrRef& ref : taken) lows.insert(ref.id.low);
  EXPECT_EQ(lows, noted);
  EXPECT_TRUE(resA->TakeCountedLocks().empty());
}

// A taken list given back holds the next notes only: a take after it hands
// out what was noted since, whether notes came before the give-back or
// after it, and a large list is not kept.
TEST_F(TwoClients, AListGivenBackHoldsOnlyTheNotesAfterIt) {
  const struct {
    const char* name;
    uint32_t first;                    // objects noted and taken first
    std::vector<uint32_t> before;      // noted after the take, before the give-back
    std::vector<uint32_t> after;       // noted after the give-back
  } cases[] = {
      {"nothing in between", 3, {}, {7, 5}},
      {"notes in between", 3, {9}, {2}},
      {"nothing after", 2, {}, {}},
      {"a large list", 300, {}, {4, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t id = 1; id <= c.first; ++id) resA->NoteCountedLock(TestRef(1000 + id));
    std::vector<ZrRef> taken = resA->TakeCountedLocks();
    ASSERT_EQ(taken.size(), c.first);
    for (uint32_t id : c.before) resA->NoteCountedLock(TestRef(id));
    resA->GiveBackCountedLocks(taken);
    for (uint32_t id : c.after) resA->NoteCountedLock(TestRef(id));
    std::vector<uint32_t> expected = c.before;
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    std::vector<uint32_t> lows;
    for (const ZrRef& ref : resA->TakeCountedLocks()) lows.push_back(ref.id.low);
    EXPECT_EQ(lows, expected);
  }
}

// Notes that reach a limit (1024, then twice the distinct objects) are
// made one per object in the order of the identifiers: a strictly rising
// run is taken as it stands, a run with a repeat or a lower identifier is
// made unique and sorted, also after a first compaction.
TEST_F(TwoClients, NotesReachingTheLimitComeOutOncePerObjectInIdentifierOrder) {
  auto range = [](uint32_t from, uint32_t to) {
    std::vector<uint32_t> ids;
    for (uint32_t id = from; id <= to; ++id) ids.push_back(id);
    return ids;
  };
  auto join = [](std::vector<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> ids;
    for (const auto& part : parts) ids.insert(ids.end(), part.begin(), part.end());
    return ids;
  };
  const struct {
    const char* name;
    std::vector<uint32_t> notes;  // 1024 or 2048 of them: the last reaches a limit
    std::vector<uint32_t> taken;
  } cases[] = {
      {"rising", range(1, 1024), range(1, 1024)},
      {"the last one again", join({range(1, 1023), {1023}}), range(1, 1023)},
      {"an earlier one again", join({range(1, 1023), {7}}), range(1, 1023)},
      {"a lower one last", join({range(2, 1024), {1}}), range(1, 1024)},
      {"rising after a compaction", join({range(2, 1024), {1}, range(1025, 2048)}), range(1, 2048)},
      {"a repeat after a compaction", join({range(2, 1024), {1}, range(1025, 2047), {2047}}), range(1, 2047)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t id : c.notes) resA->NoteCountedLock(TestRef(id));
    std::vector<uint32_t> lows;
    for (const ZrRef& ref : resA->TakeCountedLocks()) lows.push_back(ref.id.low);
    EXPECT_EQ(lows, c.taken);
  }
}

// A holds a lock on object 1; object 2 is B's and occupied by another
// thread during A's release. The release visits only what A locked: the
// occupied object is not waited for unless A locked it too; then the
// release waits until the occupant lets go, and when it never does (-2057
// after 100 rounds) A's lock stays and goes at the next release.
TEST_F(TwoClients, ReleasingOwnerLocksWaitsOnlyForObjectsTheResourceLocked) {
  const struct {
    const char* name;
    bool lockOccupied;    // A also locks object 2
    bool occupantLeaves;  // the occupant lets go at the first pause
    int result;
  } cases[] = {
      {"lock elsewhere", false, true, 0},
      {"lock on the occupied object", true, true, 0},
      {"lock on an object occupied throughout", true, false, -2057},
  };
  const ZrRef mine = TestRef(1);
  const ZrRef occupiedRef = TestRef(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZrLockDesc lock(ZrLockSpec(READvWRITE, FLAT), &txA, -3);
    ASSERT_GE(Register(resA, &lock, nullptr, 0, 0, &mine), 0);
    ASSERT_GE(Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1, &occupiedRef), 0);
    if (c.lockOccupied) {
      ZrLockDesc second(ZrLockSpec(READvWRITE, FLAT), &txA, -3);
      ASSERT_GE(Register(resA, &second, nullptr, 0, 0, &occupiedRef), 0);
    }
    ZrObjectDesc* busy = Desc(&occupiedRef);
    Latch occupied, leave, left;
    std::thread occupant([&] {
      ASSERT_EQ(busy->Occupy(nullptr, -1), 0);
      occupied.Open();
      leave.Wait();
      busy->Release(nullptr);
      left.Open();
    });
    occupied.Wait();
    sleepCount = 0;
    sleepOpens = c.occupantLeaves ? &leave : nullptr;
    sleepAwaits = c.occupantLeaves ? &left : nullptr;
    const zrport::SleepFunction previous = zrport::SetSleepFunction(CountedSleep);
    const int result = mgr.ReleaseOwnerLocks(resA);
    zrport::SetSleepFunction(previous);
    sleepOpens = nullptr;
    sleepAwaits = nullptr;
    leave.Open();
    occupant.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(sleepCount > 0, c.lockOccupied);
    EXPECT_TRUE(Desc(&mine) == nullptr || Desc(&mine)->GetLocks().empty());
    const size_t kept = c.result < 0 ? 1u : 0u;
    ASSERT_NE(Desc(&occupiedRef), nullptr);
    EXPECT_EQ(Desc(&occupiedRef)->GetLocks().size(), kept);
    // The next release, with nothing occupied, frees what is left.
    EXPECT_EQ(mgr.ReleaseOwnerLocks(resA), 0);
    EXPECT_TRUE(Desc(&occupiedRef)->GetLocks().empty());
    ASSERT_EQ(mgr.Clean(&txA), 0);
    ASSERT_EQ(mgr.Clean(&txB), 0);
  }
}

// ---- Cleaning, classes, storage transactions

TEST_F(TwoClients, CleaningRemovesTheTransactionFromEveryDescriptor) {
  for (uint32_t n = 1; n <= 3; ++n) {
    const ZrRef at = TestRef(n);
    ASSERT_EQ(Lock(resA, READvDELETE), n == 1 ? WRN_ZR_NEW_DESCRIPTOR : WRN_ZR_HELD_AGAIN);
    ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1, &at), WRN_ZR_NEW_DESCRIPTOR);
  }
  ASSERT_EQ(Watch(resB, 0x4), 0);
  ASSERT_EQ(mgr.GetDescriptorCount(), 4u);
  EXPECT_EQ(mgr.Clean(&txA), 0);
  // Only B's descriptor is left, without A's locks.
  ASSERT_EQ(mgr.GetDescriptorCount(), 1u);
  ASSERT_NE(Desc(), nullptr);
  EXPECT_TRUE(Desc()->GetLocks().empty());
  EXPECT_EQ(Desc()->GetWatches().size(), 1u);
}

TEST_F(TwoClients, AClassIsInUseWhileOneOfItsObjectsHasADescriptor) {
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), WRN_ZR_NEW_DESCRIPTOR);
  ZrClassNumberList classes;
  classes.Add(104);
  EXPECT_EQ(mgr.TestClassesInUse(classes), 0);
  classes.Add(105);
  EXPECT_EQ(mgr.TestClassesInUse(classes), -2040);
}

TEST_F(TwoClients, AnAbortedStorageTransactionInvalidatesTheDescriptorsItLoaded) {
  TransactionCallback* callback = mgr.MakeTransactionCallback(nullptr);
  const ZrRef before = TestRef(1);
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1, &before), WRN_ZR_NEW_DESCRIPTOR);
  EXPECT_EQ(callback->Started(nullptr), 0);
  EXPECT_EQ(mgr.GetStorageTransaction(), 2);
  const ZrRef during = TestRef(2);
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1, &during), WRN_ZR_NEW_DESCRIPTOR);
  EXPECT_EQ(callback->Aborted(nullptr), 0);
  EXPECT_EQ(Desc(&during)->GetStateFlags() & ZR_DESC_INVALIDATED, ZR_DESC_INVALIDATED);
  EXPECT_EQ(Desc(&before)->GetStateFlags() & ZR_DESC_INVALIDATED, 0);
  delete callback;
}

// The object manager's number for a storage transaction becomes the state
// word of the descriptors made in it, and the end of a version stops the
// process at a state word of 0xffff or 0xdddd: the numbers pass over both,
// so that a database open for 65,535 storage transactions and more goes on
// committing (it stopped at the 56,797th before).
TEST_F(TwoClients, StorageTransactionNumbersPassOverTheStateWordsThatMarkADescriptorGoneWrong) {
  TransactionCallback* callback = mgr.MakeTransactionCallback(nullptr);
  std::vector<uint16_t> seen;
  for (uint32_t n = 0; n < 2 * 0x10000u; ++n) {
    ASSERT_EQ(callback->Started(nullptr), 0);
    const uint16_t number = mgr.GetStorageTransaction();
    ASSERT_NE(number, 0u);
    ASSERT_NE(number, 0xffffu);
    ASSERT_NE(number, 0xddddu);
    if (number >= 0xdddc && number <= 0xddde) seen.push_back(number);
    if (number == 0xfffe) {
      ASSERT_EQ(callback->Started(nullptr), 0);
      EXPECT_EQ(mgr.GetStorageTransaction(), 1);
      seen.push_back(mgr.GetStorageTransaction());
      break;
    }
  }
  EXPECT_EQ(seen, (std::vector<uint16_t>{0xdddc, 0xddde, 1}));
  // A descriptor made in the transaction after 0xdddc ends its version.
  mgr.StartStorageTransaction();
  while (mgr.GetStorageTransaction() != 0xdddc) mgr.StartStorageTransaction();
  mgr.StartStorageTransaction();
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), WRN_ZR_NEW_DESCRIPTOR);
  EXPECT_EQ(Desc()->GetStateWord(), 0xddde);
  ASSERT_EQ(resA->Begin(), 1);
  int result = 0;
  ZrObjDesc* version = Desc()->MakeVersion(resA, 1, ZR_DESC_ACCESS_WRITE, result, Desc()->FindClient(resA));
  ASSERT_EQ(result, 0);
  ASSERT_EQ(resA->Commit(), 0);
  EXPECT_EQ(version->EndVersion(resA, 0, 3, result, nullptr), Desc());
  EXPECT_EQ(result, 0);
  delete callback;
}

// ---- The object space

class Probe : public ZrObject {
 public:
  // A stand-in for an object whose link count had dropped to 0.
  int Remember() override { return dying ? 1 : ZrObject::Remember(); }
  bool dying = false;
};

TEST(ObjectSpace, AStaleEntryIsRemovedByTheNextStrictLookup) {
  ZrObjectSpace space;
  Probe object;
  const ZrObjId id(0, 42, 1);
  ZrObjId* inside = nullptr;
  ASSERT_EQ(space.Add(id, &object, inside), 0);
  ASSERT_NE(inside, nullptr);
  EXPECT_TRUE(*inside == id);
  EXPECT_EQ(space.GetObject(id, 0), &object);
  EXPECT_EQ(space.GetNum(), 1u);
  object.dying = true;
  EXPECT_EQ(space.GetObject(id, 0), &object);  // not strict: its link count still counts
  EXPECT_EQ(space.GetObject(id, 1), nullptr);
  EXPECT_EQ(space.GetNum(), 0u);
  EXPECT_EQ(space.GetEntryFlags(id), 0);
}

TEST(ObjectSpace, RemovingNeedsTheEntryAndItsObject) {
  ZrObjectSpace space;
  Probe a, b;
  ZrObjId* inside = nullptr;
  ASSERT_EQ(space.Add(ZrObjId(0, 1, 0), &a, inside), 0);
  ASSERT_EQ(space.Add(ZrObjId(0, 2, 0), &b, inside), 0);
  EXPECT_EQ(space.Remove(ZrObjId(0, 1, 0), &b), -2012);
  EXPECT_EQ(space.Remove(ZrObjId(0, 3, 0), nullptr), -2012);
  EXPECT_EQ(space.Remove(ZrObjId(0, 1, 0), &a), 0);
  EXPECT_EQ(space.Remove(ZrObjId(0, 2, 0), nullptr), 0);
  EXPECT_EQ(space.GetNum(), 0u);
  EXPECT_EQ(space.GetNth(0), nullptr);
}

std::string g_assertion;
void RecordAssertion(const char* expression, const char*, int) { g_assertion = expression; }

TEST(ObjectSpace, ASecondObjectForAnIdIsRefused) {
  const struct {
    bool transaction;
    bool repair;
    const char* expected;  // id address, then whether the internal error was reported
  } cases[] = {{false, false, "null 0"}, {true, true, "null 0"}, {true, false, "null 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.transaction << c.repair);
    const std::string text = InChild([&] {
      TestConfig config;
      config.Set("debug", "assertMode", "1");  // report and return
      PublishedConfig published(&config);
      TestRoot root;
      OpenBase base;
      ZrTransaction transaction;
      auto* resource = new LevelResource(&base, "r");
      if (transaction.AttachResource(resource) != 0) return std::string("no resource");
      if (c.repair) transaction.SetFlags(ZrTransaction::kRepair);
      ZrObjectSpace space;
      Probe first, second;
      if (c.transaction) second.SetTransactionResource(resource);
      ZrObjId* inside = nullptr;
      if (space.Add(ZrObjId(0, 7, 0), &first, inside) != 0 || inside == nullptr) return std::string("no entry");
      ZrFatalErrorCallback previous = SetFatalErrorCallback(RecordAssertion);
      space.Add(ZrObjId(0, 7, 0), &second, inside);
      SetFatalErrorCallback(previous);
      std::string answer = inside == nullptr ? "null" : "address";
      answer += g_assertion.find("OID not unique / OOM") != std::string::npos ? " 1" : " 0";
      if (space.GetObject(ZrObjId(0, 7, 0), 0) != &first) answer += " lost";
      second.SetTransactionResource(nullptr);
      return answer;
    });
    EXPECT_EQ(text, c.expected);
  }
}

// Far more objects than the table has chains at first: each stays found at
// the entry it was given, removing every other one leaves the rest, and the
// walk by position meets each remaining object once.
TEST(ObjectSpace, ManyObjectsStayFoundAtTheirEntriesAsTheTableGrows) {
  ZrObjectSpace space;
  const uint32_t count = 20000;
  std::vector<Probe> objects(count);
  std::vector<ZrObjId*> entries(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_EQ(space.Add(ZrObjId(0, i * 7 + 1, static_cast<uint16_t>(i % 3)), &objects[i], entries[i]), 0);
    ASSERT_NE(entries[i], nullptr);
  }
  EXPECT_EQ(space.GetNum(), count);
  for (uint32_t i = 0; i < count; ++i) {
    const ZrObjId id(0, i * 7 + 1, static_cast<uint16_t>(i % 3));
    ZrPtr2SurrTuple* tuple = nullptr;
    int found = 0;
    space.nts_IsInList(id, tuple, found);
    ASSERT_EQ(found, -1) << i;
    EXPECT_EQ(&tuple->id, entries[i]) << i;
    EXPECT_EQ(tuple->object, &objects[i]) << i;
  }
  for (uint32_t i = 0; i < count; i += 2)
    ASSERT_EQ(space.Remove(ZrObjId(0, i * 7 + 1, static_cast<uint16_t>(i % 3)), &objects[i]), 0);
  EXPECT_EQ(space.GetNum(), count / 2);
  std::set<ZrObject*> walked;
  for (uint32_t n = 0; n < count / 2; ++n) walked.insert(space.GetNth(n));
  EXPECT_EQ(space.GetNth(count / 2), nullptr);
  EXPECT_EQ(walked.size(), count / 2);
  for (uint32_t i = 1; i < count; i += 2) EXPECT_EQ(walked.count(&objects[i]), 1u) << i;
}

// The walk meets the objects chain by chain: by the top bits of the
// identifier's hash as many as the table has chains, the last added first
// in a chain. The table of 1024 chains doubles on the add that leaves it
// with more entries than chains, so around each doubling the walk's order
// shows the table's size: the space is walked after each count of the table
// and compared with that model.
TEST(ObjectSpace, TheWalkOrderFollowsTheTableDoublingOnTheAddPastItsSize) {
  const uint32_t counts[] = {1, 1023, 1024, 1025, 2048, 2049, 4096, 4097};
  const uint32_t most = 4097;
  std::vector<Probe> objects(most);
  auto idOf = [](uint32_t i) { return ZrObjId(0, static_cast<uint32_t>(i * 2654435761u), static_cast<uint16_t>(i % 5)); };
  auto hashOf = [](const ZrObjId& id) {
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(id.high)) << 32) ^ id.low;
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
  };
  for (uint32_t count : counts) {
    ZrObjectSpace space;
    for (uint32_t i = 0; i < count; ++i) {
      ZrObjId* entered = nullptr;
      ASSERT_EQ(space.Add(idOf(i), &objects[i], entered), 0) << count << " " << i;
    }
    uint32_t chains = 1024;
    while (chains < count) chains *= 2;
    const unsigned shift = 32 - static_cast<unsigned>(__builtin_ctz(chains));
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const uint32_t chainA = hashOf(idOf(a)) >> shift, chainB = hashOf(idOf(b)) >> shift;
      return chainA != chainB ? chainA < chainB : a > b;
    });
    const std::vector<ZrObject*> walked = space.Objects();
    ASSERT_EQ(walked.size(), count);
    for (uint32_t n = 0; n < count; ++n) ASSERT_EQ(walked[n], &objects[order[n]]) << count << " at " << n;
  }
}

// The fetch hint before a batch of lookups changes nothing: over more ids
// than one group of its passes (present ones, absent ones, an entry without
// object, ids that share chains in a table of few chains, a repeated id)
// every lookup answers as before and the count stays.
TEST(ObjectSpace, PrefetchBeforeLookupsChangesNoAnswer) {
  ZrObjectSpace space;
  std::vector<Probe> objects(3000);  // more entries than the first table has chains
  ZrObjId* inside = nullptr;
  for (uint32_t i = 0; i < objects.size(); ++i)
    ASSERT_EQ(space.Add(ZrObjId(0, 2 * i + 1, 0), &objects[i], inside), 0);
  ASSERT_EQ(space.Add(ZrObjId(0, 2, 0), nullptr, inside), 0);  // an entry without object
  std::vector<ZrObjId> ids;
  for (uint32_t low = 0; low < 150; ++low) ids.emplace_back(0, low, 0);  // odd: present, even: absent
  ids.emplace_back(0, 7, 0);
  ids.emplace_back(0, 7, 1);  // another high word: absent
  struct Answer {
    int found;
    ZrPtr2SurrTuple* tuple;
  };
  auto answers = [&] {
    std::vector<Answer> got;
    for (const ZrObjId& id : ids) {
      Answer answer{0, nullptr};
      space.nts_IsInList(id, answer.tuple, answer.found);
      got.push_back(answer);
    }
    return got;
  };
  const std::vector<Answer> before = answers();
  const uint32_t count = space.GetNum();
  for (size_t n : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, ids.size()}) {
    space.Lock();
    space.nts_Prefetch(ids.data(), n);
    space.Unlock();
    const std::vector<Answer> after = answers();
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(after[i].found, before[i].found) << n << " " << i;
      EXPECT_EQ(after[i].tuple, before[i].tuple) << n << " " << i;
    }
    EXPECT_EQ(space.GetNum(), count) << n;
  }
  EXPECT_EQ(before[7].found, -1);
  EXPECT_EQ(before[7].tuple->object, &objects[3]);
  EXPECT_EQ(before[2].found, 0);  // the entry without object is not handed out
  EXPECT_EQ(before[ids.size() - 1].found, 0);
}

// Every object of the space goes into the collection; one of another
// transaction's resource is refused by the collection, and the others are
// still added.
TEST(ObjectSpace, AddsEveryObjectToAReferenceCollection) {
  TestRoot root(ZrMultipleTransactions);
  OpenBase base;
  ZrTransaction mine, theirs;
  auto* own = new LevelResource(&base, "own");
  auto* other = new LevelResource(&base, "other");
  ASSERT_EQ(mine.AttachResource(own), 0);
  ASSERT_EQ(theirs.AttachResource(other), 0);
  ZrObjectSpace space;
  Probe objects[4];
  ZrObjId* inside = nullptr;
  for (uint32_t i = 0; i < 4; ++i) {
    objects[i].SetTransactionResource(i == 2 ? other : own);
    ASSERT_EQ(space.Add(ZrObjId(0, 10 + i, 0), &objects[i], inside), 0);
  }
  {
    _ZrReferenceCollection collection(&base, &mine);
    ASSERT_EQ(collection.GetCtrErr(), 0);
    EXPECT_LT(space.AddAllTo(collection), 0);
    EXPECT_EQ(collection.GetCount(), 3u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(collection.IsElement(&objects[i]) != 0, i != 2) << i;
  }
  {
    ZrObjectSpace empty;
    _ZrReferenceCollection collection(&base, &mine);
    EXPECT_EQ(empty.AddAllTo(collection), 0);
    EXPECT_EQ(collection.GetCount(), 0u);
  }
  for (Probe& object : objects) object.SetTransactionResource(nullptr);
}

TEST(ObjectSpace, IsSharedByCountAndClearsClassHandles) {
  auto* space = new ZrObjectSpace;
  EXPECT_EQ(space->AddRef(), 1);
  EXPECT_EQ(space->AddRef(), 2);
  Probe object;
  ZrObjId* inside = nullptr;
  ASSERT_EQ(space->Add(ZrObjId(0, 3, 0), &object, inside), 0);
  ZrPtr2SurrTuple* tuple = nullptr;
  int found = 0;
  space->nts_IsInList(ZrObjId(0, 3, 0), tuple, found);
  ASSERT_EQ(found, -1);
  tuple->handle = reinterpret_cast<ZrMetaTypeHandle*>(tuple);
  tuple->flags = ZR_SPACE_NOT_LOADED;
  EXPECT_EQ(space->GetEntryFlags(ZrObjId(0, 3, 0)), ZR_SPACE_NOT_LOADED);
  EXPECT_EQ(tuple->mark, -1);
  space->ClearDictMarks(nullptr);
  EXPECT_EQ(tuple->handle, nullptr);
  EXPECT_EQ(space->Release(), 1);
  EXPECT_EQ(space->Release(), 0);  // deleted
}

// The space's lock is entered again by its owner, also through the space's
// own calls, and keeps another thread out until the owner left it as often
// as it entered.
TEST(ObjectSpace, ItsOwnerEntersItsLockAgainAndOthersWaitForTheLastExit) {
  ZrObjectSpace space;
  Probe object;
  std::atomic<bool> entered{false};
  space.Lock();
  space.Lock();
  ZrObjId* inside = nullptr;
  ASSERT_EQ(space.Add(ZrObjId(0, 5, 0), &object, inside), 0);
  std::thread other([&] {
    space.Lock();
    entered = true;
    // Its owner now, the other thread takes it again inside the call.
    EXPECT_EQ(space.GetEntryFlags(ZrObjId(0, 5, 0)), 0);
    space.Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  space.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load()) << "the first exit of two let another thread in";
  space.Unlock();
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(space.Remove(ZrObjId(0, 5, 0), &object), 0);
}

}  // namespace
