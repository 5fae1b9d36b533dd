// Object descriptors with two clients A and B: the access test against
// held locks, lock conflicts, counted locks and watches and their limit,
// EXCLUSIVE, a failed lock that leaves the descriptor as it was, the
// strongest lock, watch notification (never for TRANSACT modes), the
// dependents of spread locks, stamps and their wrap, and the optimistic
// checks that fail with -2043 and an error detail; the descriptor list by
// reference.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "descfixture.h"
#include "zrerrdetail.h"
#include "zrlockdesc.h"
#include "zrobjmgrcodes.h"
#include "zrstatistics.h"

namespace {

// ---- Access and lock tests

struct AccessCase {
  unsigned short held;  // A's lock
  unsigned short access;  // B's access
  int expected;
};

TEST_F(TwoClients, AccessOfAnotherOwnerAgainstHeldLocks) {
  const AccessCase cases[] = {
      {READvWRITE, ZR_DESC_ACCESS_WRITE, -2040},  {READvWRITE, ZR_DESC_ACCESS_READ, 0},
      {READvWRITE, ZR_DESC_ACCESS_DELETE, -2040}, {READvDELETE, ZR_DESC_ACCESS_WRITE, 0},
      {READvDELETE, ZR_DESC_ACCESS_DELETE, -2040}, {WRITEvWRITE, ZR_DESC_ACCESS_READ, 0},
      {WRITEvWRITE, ZR_DESC_ACCESS_WRITE, -2040}, {DELETEvREAD, ZR_DESC_ACCESS_READ, -2040},
      {EXCLUSIVE, ZR_DESC_ACCESS_READ, -2040},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << c.held << " access " << c.access);
    ASSERT_EQ(Lock(resA, c.held, ZR_DESC_ACCESS_READ), WRN_ZR_NEW_DESCRIPTOR);
    EXPECT_EQ(Register(resB, nullptr, nullptr, c.access, 1), c.expected);
    // A refused client leaves no entry behind.
    EXPECT_EQ(Desc()->GetClients().size(), c.expected < 0 ? 1u : 2u);
    // The owner's own access passes.
    EXPECT_GE(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ), 0);
    ASSERT_EQ(mgr.Clean(&txA), 0);
    ASSERT_EQ(mgr.Clean(&txB), 0);
    ASSERT_EQ(mgr.GetDescriptorCount(), 0u);
  }
}

TEST_F(TwoClients, ALockOfAnotherOwnerConflictsAsTheModeWordsSay) {
  // Held READvWRITE admits READvDELETE and READvWRITE, refuses WRITEvWRITE.
  ASSERT_EQ(Lock(resA, READvWRITE), WRN_ZR_NEW_DESCRIPTOR);
  EXPECT_EQ(Lock(resB, READvDELETE), 0);
  EXPECT_EQ(Lock(resB, READvWRITE), 0);
  ASSERT_EQ(Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), 0);
  const ZrClientInfo before = *Desc()->FindClient(resB);
  EXPECT_EQ(Lock(resB, WRITEvWRITE), -2041);
  // The failed lock left B's entry and the lock list as they were.
  const ZrClientInfo* after = Desc()->FindClient(resB);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->lockCount, before.lockCount);
  EXPECT_EQ(after->refCount, before.refCount);
  EXPECT_EQ(Desc()->GetLocks().size(), 3u);
  // The strongest lock is A's READvWRITE.
  EXPECT_EQ(Desc()->GetMaxLock().mode, READvWRITE);
}

TEST_F(TwoClients, ANewClientWhoseLockFailsIsRemovedAgain) {
  ASSERT_EQ(Lock(resA, WRITEvWRITE), WRN_ZR_NEW_DESCRIPTOR);
  EXPECT_EQ(Lock(resB, WRITEvWRITE), -2041);
  EXPECT_EQ(Desc()->FindClient(resB), nullptr);
  EXPECT_EQ(Desc()->GetLocks().size(), 1u);
}

// The first client's entry lives in the descriptor, later ones are
// allocated: when the first goes, the others keep their counts, and the
// freed entry serves the next client without disturbing them.
TEST_F(TwoClients, ClientEntriesSurviveTheFirstClientsLeavingAndComingBack) {
  ASSERT_EQ(Lock(resA, READvWRITE), WRN_ZR_NEW_DESCRIPTOR);
  ASSERT_EQ(Lock(resB, READvDELETE), 0);
  ASSERT_EQ(Watch(resB, 0x1), 0);
  ASSERT_EQ(mgr.Clean(&txA), 0);
  ASSERT_NE(Desc(), nullptr);
  EXPECT_EQ(Desc()->FindClient(resA), nullptr);
  const ZrClientInfo* b = Desc()->FindClient(resB);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->lockCount, 1u);
  EXPECT_EQ(b->watchCount, 1u);
  // A comes again and takes the freed entry; B's is untouched.
  ASSERT_EQ(Lock(resA, READvWRITE), 0);
  const ZrClientInfo* a = Desc()->FindClient(resA);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->lockCount, 1u);
  EXPECT_EQ(Desc()->FindClient(resB), b);
  EXPECT_EQ(b->lockCount, 1u);
  EXPECT_EQ(Desc()->GetClients().size(), 2u);
  EXPECT_EQ(Desc()->GetLocks().size(), 2u);
  // Each client leaving in turn ends with no descriptor.
  ASSERT_EQ(mgr.Clean(&txB), 0);
  EXPECT_EQ(Desc()->FindClient(resB), nullptr);
  EXPECT_EQ(Desc()->FindClient(resA), a);
  ASSERT_EQ(mgr.Clean(&txA), 0);
  EXPECT_EQ(mgr.GetDescriptorCount(), 0u);
}

TEST_F(TwoClients, ExclusiveNeedsTheOnlyClient) {
  ASSERT_EQ(Lock(resA, EXCLUSIVE), WRN_ZR_NEW_DESCRIPTOR);
  EXPECT_EQ(Lock(resA, EXCLUSIVE), WRN_ZR_HELD_AGAIN);
  ASSERT_EQ(mgr.Clean(&txA), 0);
  // With B as a second client, EXCLUSIVE is refused either way.
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), WRN_ZR_NEW_DESCRIPTOR);
  ASSERT_EQ(Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), 0);
  EXPECT_EQ(Lock(resB, EXCLUSIVE), -2040);
  EXPECT_EQ(Lock(resA, EXCLUSIVE), -2040);
  EXPECT_TRUE(Desc()->GetLocks().empty());
}

TEST_F(TwoClients, LockNotHeldAndUpdateWatchOfAnOptimisticTransaction) {
  ASSERT_EQ(Lock(resA, READvWRITE), WRN_ZR_NEW_DESCRIPTOR);
  ZrLockDesc other(ZrLockSpec(WRITEvWRITE, FLAT), &txA, -3);
  EXPECT_EQ(mgr.UnlockOccupied(Desc(), resA, other, nullptr, 0), -2045);
  ZrWatchDesc watch(ZrWatchSpec(0x4, FLAT), &txA);
  EXPECT_EQ(mgr.UnwatchOccupied(Desc(), resA, watch, nullptr, 0), -2046);
  resB->ChangeModelBits(ZR_MODEL_OPTIMISTIC, true);
  EXPECT_EQ(Watch(resB, 0x3), -2047);
  EXPECT_EQ(Watch(resB, 0x1), 0);
}

// ---- Counting

TEST_F(TwoClients, TheSameLockTwiceIsCountedUnlessCountingIsOff) {
  const struct {
    bool counting;
    int second;
    uint32_t count;
  } cases[] = {{true, WRN_ZR_HELD_AGAIN, 2}, {false, WRN_ZR_ALREADY_HELD, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counting ? "counting" : "model 0x2");
    resA->ChangeModelBits(ZR_MODEL_NO_LOCK_COUNTING, !c.counting);
    ASSERT_EQ(Lock(resA, READvWRITE), WRN_ZR_NEW_DESCRIPTOR);
    EXPECT_EQ(Lock(resA, READvWRITE), c.second);
    ASSERT_EQ(Desc()->GetLocks().size(), 1u);
    EXPECT_EQ(Desc()->GetLocks()[0]->count, c.count);
    EXPECT_EQ(Desc()->FindClient(resA)->lockCount, c.count);
    ASSERT_EQ(mgr.Clean(&txA), 0);
  }
}

TEST_F(TwoClients, UnlockingACountedLockTwiceRemovesItAndReportsUnlock) {
  ASSERT_EQ(Watch(resB, 0x20), WRN_ZR_NEW_DESCRIPTOR);
  ASSERT_EQ(Lock(resA, READvDELETE), 0);
  ASSERT_EQ(Lock(resA, READvDELETE), WRN_ZR_HELD_AGAIN);
  ZrLockDesc lock(ZrLockSpec(READvDELETE, FLAT), &txA, -3);
  EXPECT_EQ(mgr.UnlockOccupied(Desc(), resA, lock, nullptr, 0), WRN_ZR_HELD_AGAIN);
  EXPECT_TRUE(base.noted->notes.empty());
  EXPECT_EQ(mgr.UnlockOccupied(Desc(), resA, lock, nullptr, 0), 0);
  ASSERT_EQ(base.noted->notes.size(), 1u);
  EXPECT_EQ(base.noted->notes[0].owner, &txB);
  EXPECT_EQ(base.noted->notes[0].action, 0x20);
  EXPECT_TRUE(Desc()->GetLocks().empty());
  EXPECT_EQ(Desc()->GetMaxLock().mode, NONE);
  // A's entry had nothing else and is gone.
  EXPECT_EQ(Desc()->FindClient(resA), nullptr);
}

TEST_F(TwoClients, AClientHoldsAtMost65535CountedLocksOrWatches) {
  for (bool locks : {true, false}) {
    SCOPED_TRACE(locks ? "locks" : "watches");
    ZrLockDesc lockRequest(ZrLockSpec(READvWRITE, FLAT), &txA, -3);
    ZrWatchDesc watchRequest(ZrWatchSpec(0x4, FLAT), &txA);
    auto once = [&] {
      ZrLockDesc lock = lockRequest;
      ZrWatchDesc watch = watchRequest;
      return locks ? Register(resA, &lock, nullptr, 0) : Register(resA, nullptr, &watch, 0);
    };
    ASSERT_EQ(once(), WRN_ZR_NEW_DESCRIPTOR);
    for (int i = 2; i <= 65535; ++i) ASSERT_EQ(once(), WRN_ZR_HELD_AGAIN) << i;
    EXPECT_EQ(once(), -2058);
    const ZrClientInfo* client = Desc()->FindClient(resA);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(locks ? client->lockCount : client->watchCount, 65535);
    EXPECT_EQ(locks ? Desc()->GetLocks()[0]->count : Desc()->GetWatches()[0]->count, 65535u);
    ASSERT_EQ(mgr.Clean(&txA), 0);
  }
}

// ---- Watches

TEST_F(TwoClients, WatchersHearLocksButNeverTransactLocks) {
  ASSERT_EQ(Watch(resB, 0x10), WRN_ZR_NEW_DESCRIPTOR);
  ASSERT_EQ(Lock(resA, READvWRITE), 0);
  ASSERT_EQ(base.noted->notes.size(), 1u);
  EXPECT_EQ(base.noted->notes[0].owner, &txB);
  EXPECT_EQ(base.noted->notes[0].action, 0x10);
  EXPECT_EQ(base.noted->notes[0].lockMode, READvWRITE);
  // A TRANSACT lock, taken implicitly, is not notified.
  ZrLockDesc transact(ZrLockSpec(TRANSACT_WRITE, FLAT), &txA, -3);
  ZrLockDesc* lock = &transact;
  ZrWatchDesc* none = nullptr;
  EXPECT_EQ(mgr.LockWatchNoTestOccupied(Desc(), resA, lock, none, nullptr), 0);
  EXPECT_EQ(base.noted->notes.size(), 1u);
  EXPECT_EQ(Desc()->NotifyWatchers(0x10, nullptr, nullptr, FLAT, TRANSACT_DELETE), 0);
  EXPECT_EQ(base.noted->notes.size(), 1u);
}

TEST_F(TwoClients, AStoreIsAnUpdateForTheUpdateWatchOfAnotherTransaction) {
  ASSERT_EQ(Watch(resB, 0x3), WRN_ZR_NEW_DESCRIPTOR);
  ASSERT_EQ(Watch(resA, 0x3), 0);
  root->SetCurrentTransaction(&txA);
  EXPECT_EQ(Desc()->NotifyWatchers(0x1, nullptr, nullptr, FLAT, NONE), 0);
  ASSERT_EQ(base.noted->notes.size(), 2u);
  for (const NotedExcept::Note& note : base.noted->notes)
    EXPECT_EQ(note.action, note.owner == &txA ? 0x1 : 0x3);
  // The excluded owner hears nothing.
  base.noted->notes.clear();
  EXPECT_EQ(Desc()->NotifyWatchers(0x4, nullptr, &txA, FLAT, NONE), 0);
  EXPECT_TRUE(base.noted->notes.empty());
}

// A watch of updates and deletes (0x7) hears another transaction's store
// as an update, with the stored image; every note names the acting
// transaction as its trigger.
TEST_F(TwoClients, AStoreReachesWatchesOfUpdatesWithTheImageAndTheActingTransaction) {
  ASSERT_EQ(Watch(resB, 0x7), WRN_ZR_NEW_DESCRIPTOR);
  ASSERT_EQ(Watch(resA, 0x3), 0);
  root->SetCurrentTransaction(&txA);
  ZrPersClassBuffer image(resA, DEEP);
  EXPECT_EQ(Desc()->NotifyWatchers(0x1, nullptr, nullptr, FLAT, NONE, &image), 0);
  ASSERT_EQ(base.noted->notes.size(), 2u);
  for (const NotedExcept::Note& note : base.noted->notes) {
    const bool own = note.owner == &txA;
    EXPECT_EQ(note.action, own ? 0x1 : 0x3);
    EXPECT_EQ(note.image, own ? nullptr : &image);
    EXPECT_EQ(note.trigger, &txA);
  }
  // A delete goes without image.
  base.noted->notes.clear();
  EXPECT_EQ(Desc()->NotifyWatchers(0x4, nullptr, nullptr, FLAT, NONE, &image), 0);
  ASSERT_EQ(base.noted->notes.size(), 1u);
  EXPECT_EQ(base.noted->notes[0].owner, &txB);
  EXPECT_EQ(base.noted->notes[0].image, nullptr);
  EXPECT_EQ(base.noted->notes[0].trigger, &txA);
}

// ---- Dependents of spread locks

TEST_F(TwoClients, ASpreadLockStaysWhileItsOriginsOrItsOwnTargetNeedIt) {
  ZrRef originRef = TestRef(18);
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1, &originRef), WRN_ZR_NEW_DESCRIPTOR);
  ZrObjectDesc* origin = Desc(&originRef);
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), WRN_ZR_NEW_DESCRIPTOR);
  // The origin's DEEP lock reaches this object with the origin as module.
  ZrLockDesc spread(ZrLockSpec(READvWRITE, DEEP), &txA, -3);
  spread.target = origin;
  ZrLockDesc* lock = &spread;
  ZrWatchDesc* none = nullptr;
  ZrClientInfo* client = nullptr;
  ASSERT_EQ(mgr.LockWatchOccupied(Desc(), resA, lock, none, 0, 0, 0, 0, origin, client), WRN_ZR_HAD_REFERENCES);
  ASSERT_EQ(Desc()->GetLocks().size(), 1u);
  EXPECT_TRUE(Desc()->GetLocks()[0]->HasDependent(origin));
  // Spreading again adds nothing.
  lock = &spread;
  EXPECT_EQ(mgr.LockWatchOccupied(Desc(), resA, lock, none, 0, 0, 0, 0, origin, client), WRN_ZR_ALREADY_HELD);
  EXPECT_EQ(lock, nullptr);
  // Released for its origin, the lock goes.
  EXPECT_EQ(mgr.UnlockOccupied(Desc(), resA, spread, origin, 0), 0);
  EXPECT_TRUE(Desc()->GetLocks().empty());
  // A lock set on the object itself stays when a spread release reaches it.
  ZrLockDesc direct(ZrLockSpec(READvWRITE, DEEP), &txA, -3);
  ASSERT_EQ(Register(resA, &direct, nullptr, 0), WRN_ZR_HAD_REFERENCES);
  lock = &spread;
  ASSERT_EQ(mgr.LockWatchOccupied(Desc(), resA, lock, none, 0, 0, 0, 0, origin, client), WRN_ZR_ALREADY_HELD);
  EXPECT_EQ(mgr.UnlockOccupied(Desc(), resA, spread, origin, 0), WRN_ZR_ALREADY_HELD);
  EXPECT_EQ(Desc()->GetLocks().size(), 1u);
  // A dependent that is not there.
  EXPECT_EQ(Desc()->GetLocks()[0]->RemoveDependent(origin), -2005);
}

TEST_F(TwoClients, ADependentIsTheOutermostDescriptorOfAVersion) {
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), WRN_ZR_NEW_DESCRIPTOR);
  ASSERT_EQ(resA->Begin(), 1);
  int result = 0;
  ZrObjDesc* version = Desc()->MakeVersion(resA, 1, ZR_DESC_ACCESS_READ, result, Desc()->FindClient(resA));
  ASSERT_EQ(result, 0);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->GetParent(), Desc());
  ZrLockDesc lock(ZrLockSpec(READvWRITE, FLAT), &txA, -3);
  ASSERT_EQ(lock.InsertDependent(version), 0);
  EXPECT_TRUE(lock.HasDependent(Desc()));
  EXPECT_EQ(lock.RemoveDependent(Desc()), 0);
  EXPECT_EQ(lock.RemoveDependent(version), -2005);
}

TEST(LockAndWatchSpecs, AreMadeFromDescriptors) {
  ZrLockDesc lock(ZrUserLockSpec::Make(DELETEvWRITE, NO_ONDEMAND), nullptr, 4);
  const ZrLockSpec fromLock(&lock);
  EXPECT_EQ(fromLock.GetMode(), DELETEvWRITE);
  EXPECT_EQ(fromLock.GetDepth(), NO_ONDEMAND);
  EXPECT_EQ(fromLock.IsUserLock(), 1);
  const ZrLockSpec fromNull(static_cast<const ZrLockDesc*>(nullptr));
  EXPECT_EQ(fromNull.GetMode(), NONE);
  EXPECT_EQ(fromNull.GetDepth(), FLAT);
  ZrWatchSpec request(0x3, SHALLOW);
  request.watched = TestRef(5);
  ZrWatchDesc watch(request, nullptr);
  const ZrWatchSpec fromWatch(&watch);
  EXPECT_EQ(fromWatch.watchMode, 0x3);
  EXPECT_EQ(fromWatch.depthMode, SHALLOW);
  EXPECT_TRUE(fromWatch.watched == TestRef(5));
  EXPECT_EQ(fromWatch.methodRef.GetObject(), nullptr);
  const ZrWatchSpec fromNothing(static_cast<const ZrWatchDesc*>(nullptr));
  EXPECT_EQ(fromNothing.watchMode, 0);
}

// ---- Stamps and optimistic checks

TEST_F(TwoClients, TheStampWrapsAfter255AndOtherClientsNoLongerMatch) {
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), WRN_ZR_NEW_DESCRIPTOR);
  ASSERT_EQ(Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), 0);
  ZrObjectDesc* desc = Desc();
  ZrClientInfo* a = desc->FindClient(resA);
  EXPECT_EQ(desc->GetStamp(), 1);
  EXPECT_EQ(a->stamp, 1);
  for (int i = 0; i < 254; ++i) desc->StampClient(a);
  EXPECT_EQ(desc->GetStamp(), 255);
  desc->StampClient(a);
  EXPECT_EQ(desc->GetStamp(), 1);
  EXPECT_EQ(a->stamp, 1);
  EXPECT_EQ(desc->FindClient(resB)->stamp, 0);
  // B's consistency check now fails.
  EXPECT_EQ(Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_CHECK), -2043);
}

TEST_F(TwoClients, AnOptimisticCommitOfAnObjectChangedMeanwhileFails) {
  ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails();
  ASSERT_NE(details, nullptr);
  resA->ChangeModelBits(ZR_MODEL_OPTIMISTIC, true);
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "unchanged");
    details->Clear();
    ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), WRN_ZR_NEW_DESCRIPTOR);
    ASSERT_EQ(Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), 0);
    ASSERT_EQ(resA->Begin(), 1);
    int result = 0;
    ZrObjDesc* version = Desc()->MakeVersion(resA, 1, ZR_DESC_ACCESS_WRITE, result, Desc()->FindClient(resA));
    ASSERT_EQ(result, 0);
    ASSERT_NE(version, nullptr);
    // No implicit TRANSACT lock in an optimistic transaction.
    EXPECT_TRUE(Desc()->GetLocks().empty());
    if (changed) Desc()->StampClient(Desc()->FindClient(resB));
    ASSERT_EQ(resA->Commit(), 0);
    ZrObjDesc* after = version->EndVersion(resA, 0, 1, result, details);
    EXPECT_EQ(result, changed ? -2043 : 0);
    EXPECT_EQ(after, version);
    ASSERT_EQ(details->GetCount(), changed ? 1u : 0u);
    if (changed) {
      EXPECT_EQ(details->Get(0)->code, -2043);
      EXPECT_TRUE(details->Get(0)->ref == ref);
    }
    ASSERT_EQ(mgr.Clean(&txA), 0);
    ASSERT_EQ(mgr.Clean(&txB), 0);
  }
  details->Clear();
}

TEST_F(TwoClients, AnOptimisticWriteAtLevelZeroChecksTheClientsStamp) {
  ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails();
  details->Clear();
  resA->ChangeModelBits(ZR_MODEL_OPTIMISTIC, true);
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), WRN_ZR_NEW_DESCRIPTOR);
  ASSERT_EQ(Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), 0);
  EXPECT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_WRITE), WRN_ZR_HAD_REFERENCES);
  Desc()->StampClient(Desc()->FindClient(resB));
  const ZrClientInfo before = *Desc()->FindClient(resA);
  EXPECT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_WRITE, 1), -2043);
  ASSERT_EQ(details->GetCount(), 1u);
  EXPECT_EQ(details->Get(0)->code, -2043);
  // The refused call counted nothing.
  EXPECT_EQ(Desc()->FindClient(resA)->refCount, before.refCount);
  details->Clear();
}

// A registration without lock, watch, hold or reference takes the
// descriptor's stamp into the client only when asked, reports references
// the client had before, and still meets the access test.
TEST_F(TwoClients, ARegistrationWithoutLockOrReferenceTakesTheStampOnlyWhenAsked) {
  auto registerStamped = [&](ZrTransactionResource* resource, unsigned short access, unsigned short takeStamp,
                             const ZrRef& at) {
    ZrObjectDesc* desc = nullptr;
    ZrClientInfo* client = nullptr;
    ZrLockDesc* lock = nullptr;
    ZrWatchDesc* watch = nullptr;
    const int result =
        mgr.RegisterClient(resource, nullptr, nullptr, at, desc, lock, watch, access, 0, 0, takeStamp, DescBucket(), client);
    EXPECT_EQ(client != nullptr, result >= 0);
    return result;
  };
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), WRN_ZR_NEW_DESCRIPTOR);
  ASSERT_EQ(Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), 0);
  ZrObjectDesc* desc = Desc();
  desc->StampClient(desc->FindClient(resA));
  ASSERT_EQ(desc->GetStamp(), 2);
  const uint8_t seen = desc->FindClient(resB)->stamp;
  ASSERT_NE(seen, 2);
  struct Case {
    unsigned short access, takeStamp;
    int result;
    uint8_t stamp;  // B's stamp afterwards
  };
  const Case cases[] = {
      {ZR_DESC_ACCESS_WRITE, 0, WRN_ZR_HAD_REFERENCES, seen},
      {ZR_DESC_ACCESS_READ, 0, WRN_ZR_HAD_REFERENCES, seen},
      {ZR_DESC_ACCESS_WRITE, 1, WRN_ZR_HAD_REFERENCES, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "access " << c.access << " stamp " << c.takeStamp);
    EXPECT_EQ(registerStamped(resB, c.access, c.takeStamp, ref), c.result);
    EXPECT_EQ(desc->FindClient(resB)->stamp, c.stamp);
    EXPECT_EQ(desc->FindClient(resB)->refCount, 1);
    EXPECT_EQ(desc->FindClient(resB)->holdCount, 0);
  }
  // A new descriptor and a new client: the stamp when asked, no references.
  const ZrRef other = TestRef(18);
  EXPECT_EQ(registerStamped(resB, ZR_DESC_ACCESS_WRITE, 1, other), WRN_ZR_NEW_DESCRIPTOR);
  ASSERT_NE(Desc(&other), nullptr);
  EXPECT_EQ(Desc(&other)->FindClient(resB)->stamp, Desc(&other)->GetStamp());
  EXPECT_EQ(registerStamped(resA, ZR_DESC_ACCESS_READ, 0, other), 0);
  EXPECT_EQ(Desc(&other)->FindClient(resA)->stamp, 0);
  EXPECT_EQ(Desc(&other)->FindClient(resA)->refCount, 0);
  // Refused by the access test: no client entry is made.
  const ZrRef third = TestRef(19);
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1, &third), WRN_ZR_NEW_DESCRIPTOR);
  Desc(&third)->SetStateFlags(ZR_DESC_DELETED);
  EXPECT_EQ(registerStamped(resB, ZR_DESC_ACCESS_READ, 1, third), -2017);
  EXPECT_EQ(Desc(&third)->FindClient(resB), nullptr);
}

TEST_F(TwoClients, AWriteInANestedLevelTakesTheImplicitTransactLock) {
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), WRN_ZR_NEW_DESCRIPTOR);
  ASSERT_EQ(resA->Begin(), 1);
  int result = 0;
  ZrObjDesc* version = Desc()->MakeVersion(resA, 1, ZR_DESC_ACCESS_WRITE, result, Desc()->FindClient(resA));
  ASSERT_EQ(result, 0);
  ASSERT_EQ(Desc()->GetLocks().size(), 1u);
  EXPECT_EQ(Desc()->GetLocks()[0]->mode, TRANSACT_WRITE);
  EXPECT_EQ(version->AsTransObjDesc()->GetPending(), ZR_DESC_ACCESS_WRITE);
  // B may read but not write meanwhile.
  EXPECT_EQ(Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_READ), 0);
  EXPECT_EQ(Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_WRITE), -2040);
  // Taken into the object descriptor, the version goes.
  ASSERT_EQ(resA->Commit(), 0);
  EXPECT_EQ(version->EndVersion(resA, 0, 3, result, nullptr), Desc());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Desc()->GetFirstVersion(), nullptr);
}

TEST_F(TwoClients, ADeletedObjectRefusesReadAndDelete) {
  ASSERT_EQ(Register(resA, nullptr, nullptr, ZR_DESC_ACCESS_READ, 1), WRN_ZR_NEW_DESCRIPTOR);
  Desc()->SetStateFlags(ZR_DESC_DELETED);
  EXPECT_EQ(Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_READ), -2017);
  EXPECT_EQ(Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_DELETE), -2017);
  EXPECT_EQ(Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_WRITE), 0);
  // Invalidated by an aborted storage transaction, it may be read again.
  Desc()->SetStateFlags(ZR_DESC_INVALIDATED);
  EXPECT_EQ(Register(resB, nullptr, nullptr, ZR_DESC_ACCESS_READ), 0);
}

}  // namespace

// The process statistics count descriptors, and every hold of a lock or a
// watch: counted again, dropped once, and all of a client's at its clean.
TEST_F(TwoClients, TheStatisticsCountDescriptorsLocksAndWatches) {
  ZrStatistics* counters = Statistics();
  const int32_t descs = counters->Value(109);
  const int32_t locks = counters->Value(111);
  const int32_t watches = counters->Value(112);
  ASSERT_EQ(Lock(resA, READvWRITE), WRN_ZR_NEW_DESCRIPTOR);
  EXPECT_EQ(Lock(resA, READvWRITE), WRN_ZR_HELD_AGAIN);
  ASSERT_EQ(Watch(resB, 0x20), 0);
  EXPECT_EQ(counters->Value(109) - descs, 1);
  EXPECT_EQ(counters->Value(111) - locks, 2);
  EXPECT_EQ(counters->Value(112) - watches, 1);
  ZrLockDesc lock(ZrLockSpec(READvWRITE, FLAT), &txA, -3);
  EXPECT_EQ(mgr.UnlockOccupied(Desc(), resA, lock, nullptr, 0), WRN_ZR_HELD_AGAIN);
  EXPECT_EQ(counters->Value(111) - locks, 1);
  ASSERT_EQ(mgr.Clean(&txA), 0);
  ASSERT_EQ(mgr.Clean(&txB), 0);
  EXPECT_EQ(counters->Value(111) - locks, 0);
  EXPECT_EQ(counters->Value(112) - watches, 0);
  EXPECT_EQ(counters->Value(109) - descs, 0);
}

// The descriptor list by reference: many descriptors of neighbouring and
// far-apart references, removed in a mixed order (which moves the last
// descriptor into the removed one's place and closes the table's probe
// runs), are each still found, the removed ones are not, and the
// positions stay dense.
TEST(ObjDescList, FindsEveryListedDescriptorThroughInsertsAndRemoves) {
  TestRoot root;
  WatchedBase base;
  ZrObjDescList list;
  std::vector<ZrRef> refs;
  for (uint32_t n = 1; n <= 3000; ++n) refs.push_back(ZrRef(ZrObjId(n % 3, n * 7, 0), 0, ZrClassId(105, 0)));
  for (const ZrRef& ref : refs) ASSERT_EQ(list.Insert(new ZrObjectDesc(ref, DescBucket(), &base)), 0);
  ZrObjectDesc* twin = new ZrObjectDesc(refs[5], DescBucket(), &base);
  EXPECT_EQ(list.Insert(twin), -2052);
  EXPECT_EQ(list.Remove(twin), -2050);  // another descriptor of a listed reference
  delete twin;
  std::vector<bool> removed(refs.size(), false);
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    const size_t i = random() % refs.size();
    ZrObjectDesc* desc = nullptr;
    if (removed[i]) {
      EXPECT_EQ(list.Find(refs[i], desc), -2050);
      EXPECT_EQ(desc, nullptr);
      continue;
    }
    ASSERT_EQ(list.Find(refs[i], desc), 0);
    ASSERT_EQ(list.Remove(desc), 0);
    delete desc;
    removed[i] = true;
  }
  uint32_t left = 0;
  for (size_t i = 0; i < refs.size(); ++i) {
    ZrObjectDesc* desc = nullptr;
    const int found = list.Find(refs[i], desc);
    EXPECT_EQ(found, removed[i] ? -2050 : 0) << i;
    if (found == 0) {
      EXPECT_EQ(desc->GetRef().id, refs[i].id) << i;
      ++left;
    }
  }
  ASSERT_EQ(list.GetCount(), left);
  for (uint32_t n = 0; n < left; ++n) {
    ZrObjectDesc* desc = nullptr;
    ASSERT_EQ(list.GetAt(n, desc), 0);
    ZrObjectDesc* found = nullptr;
    ASSERT_EQ(list.Find(desc->GetRef(), found), 0);
    EXPECT_EQ(found, desc);
  }
  // Listed again after removal.
  for (size_t i = 0; i < refs.size(); ++i) {
    if (removed[i]) {
      ASSERT_EQ(list.Insert(new ZrObjectDesc(refs[i], DescBucket(), &base)), 0);
    }
  }
  EXPECT_EQ(list.GetCount(), refs.size());
  list.Clear();
  ZrObjectDesc* desc = nullptr;
  EXPECT_EQ(list.Find(refs[0], desc), -2050);
}

// Keys that share a line of slots and keys that differ only in their high
// part: consecutive identifiers (a bulk store), runs of four with gaps, the
// same low part under many high parts, and enough consecutive ones for
// tables (and descriptor chunks) of huge-page size. Every descriptor is
// found through the table's growth and through removals that close probe
// runs, and a prefetch, before any table, after growth and after clearing,
// changes nothing.
TEST(ObjDescList, KeysSharingSlotLinesStayFoundThroughGrowthAndRemoval) {
  TestRoot root;
  WatchedBase base;
  struct Case {
    const char* name;
    ZrObjId (*id)(uint32_t n);
    uint32_t count;
  };
  const Case cases[] = {
      {"consecutive", [](uint32_t n) { return ZrObjId(0, n, 0); }, 5000},
      {"runs of four", [](uint32_t n) { return ZrObjId(0, (n / 4) * 64 + n % 4, 0); }, 5000},
      {"high parts", [](uint32_t n) { return ZrObjId(0, n % 16, static_cast<uint16_t>(n / 16 + 1)); }, 5000},
      {"huge tables", [](uint32_t n) { return ZrObjId(0, n, 0); }, 140000},
  };
  for (const Case& c : cases) {
    ZrObjDescList list;
    std::vector<ZrRef> refs;
    for (uint32_t n = 1; n <= c.count; ++n) refs.push_back(ZrRef(c.id(n), 0, ZrClassId(105, 0)));
    list.Prefetch(refs[0]);
    for (const ZrRef& ref : refs) {
      list.Prefetch(ref);
      ASSERT_EQ(list.Insert(new ZrObjectDesc(ref, DescBucket(), &base)), 0) << c.name;
    }
    // Every other run of three goes.
    for (size_t i = 0; i < refs.size(); ++i) {
      if (i % 6 >= 3) continue;
      ZrObjectDesc* desc = nullptr;
      ASSERT_EQ(list.Find(refs[i], desc), 0) << c.name << " " << i;
      ASSERT_EQ(list.Remove(desc), 0) << c.name << " " << i;
      delete desc;
    }
    uint32_t kept = 0;
    for (size_t i = 0; i < refs.size(); ++i) {
      ZrObjectDesc* desc = nullptr;
      list.Prefetch(refs[i]);
      const int found = list.Find(refs[i], desc);
      ASSERT_EQ(found, i % 6 >= 3 ? 0 : -2050) << c.name << " " << i;
      if (found == 0) {
        EXPECT_EQ(desc->GetRef().id, refs[i].id) << c.name << " " << i;
        ++kept;
      }
    }
    EXPECT_EQ(list.GetCount(), kept) << c.name;
    list.Clear();
    list.Prefetch(refs[1]);
    ZrObjectDesc* desc = nullptr;
    EXPECT_EQ(list.Find(refs[1], desc), -2050) << c.name;
  }
}

// Descriptors made and destroyed on several threads at once, as the
// object managers of several bases do: every live descriptor keeps its own
// reference while the others come and go, and no two live ones share
// memory.
TEST(ObjDescList, DescriptorsMadeAndFreedOnSeveralThreadsStayApart) {
  TestRoot root;
  WatchedBase base;
  const uint32_t kThreads = 4, kLive = 64, kRounds = 40;
  std::vector<std::vector<ZrObjectDesc*>> kept(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> damaged{0};
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<ZrObjectDesc*>& live = kept[t];
      for (uint32_t round = 0; round < kRounds; ++round) {
        for (uint32_t n = 0; n < kLive; ++n) {
          const ZrRef ref(ZrObjId(round + 2, n + 1, static_cast<uint16_t>(t)), 0, ZrClassId(105, 0));
          live.push_back(new ZrObjectDesc(ref, DescBucket(), &base));
        }
        // The older half goes; the newer half is checked and stays a round.
        for (size_t i = 0; i < live.size(); ++i) {
          const ZrObjId& id = live[i]->GetRef().id;
          if (id.high != t || id.low != i % kLive + 1) damaged.fetch_add(1);
        }
        if (live.size() > kLive) {
          for (size_t i = 0; i < kLive; ++i) delete live[i];
          live.erase(live.begin(), live.begin() + kLive);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(damaged.load(), 0);
  std::set<const void*> places;
  for (const auto& live : kept)
    for (ZrObjectDesc* desc : live) EXPECT_TRUE(places.insert(desc).second);
  for (auto& live : kept)
    for (ZrObjectDesc* desc : live) delete desc;
}

// Lock entries and versions come from pools shared by all threads: made
// and destroyed on several threads at once, every live one keeps what it
// was made with while the others come and go, and no two live ones share
// memory.
TEST(ObjDescList, LockEntriesAndVersionsMadeAndFreedOnSeveralThreadsStayApart) {
  TestRoot root;
  WatchedBase base;
  ZrObjectDesc object(ZrRef(ZrObjId(1, 1, 0), 0, ZrClassId(105, 0)), DescBucket(), &base);
  const uint32_t kThreads = 4, kLive = 64, kRounds = 40;
  struct Kept {
    std::vector<ZrLockListEntry*> locks;
    std::vector<ZrTransObjDesc*> versions;
  };
  std::vector<Kept> kept(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> damaged{0};
  // The owner word of a lock entry tells its thread and place.
  auto owner = [](uint32_t thread, size_t place) {
    return reinterpret_cast<ZrTransaction*>(static_cast<uintptr_t>((thread + 1) * 0x10000 + place + 1) * 16);
  };
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Kept& live = kept[t];
      for (uint32_t round = 0; round < kRounds; ++round) {
        for (uint32_t n = 0; n < kLive; ++n) {
          const int16_t user = static_cast<int16_t>(t);
          live.locks.push_back(new ZrLockListEntry(ZrLockDesc(ZrLockSpec(READvWRITE, FLAT), owner(t, n), user)));
          live.versions.push_back(new ZrTransObjDesc(nullptr, static_cast<int>(t * 1000 + n + 1), &object, &object));
        }
        for (size_t i = 0; i < live.locks.size(); ++i) {
          const ZrLockListEntry* lock = live.locks[i];
          if (lock->owner != owner(t, i % kLive) || lock->user != static_cast<int16_t>(t) || lock->count != 1)
            damaged.fetch_add(1);
          if (live.versions[i]->GetLevel() != static_cast<int>(t * 1000 + i % kLive + 1)) damaged.fetch_add(1);
        }
        // The older half goes; the newer half is checked and stays a round.
        if (live.locks.size() > kLive) {
          for (size_t i = 0; i < kLive; ++i) {
            delete live.locks[i];
            delete live.versions[i];
          }
          live.locks.erase(live.locks.begin(), live.locks.begin() + kLive);
          live.versions.erase(live.versions.begin(), live.versions.begin() + kLive);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(damaged.load(), 0);
  std::set<const void*> places;
  for (const Kept& live : kept) {
    for (const ZrLockListEntry* lock : live.locks) EXPECT_TRUE(places.insert(lock).second);
    for (const ZrTransObjDesc* version : live.versions) EXPECT_TRUE(places.insert(version).second);
  }
  for (Kept& live : kept) {
    for (ZrLockListEntry* lock : live.locks) delete lock;
    for (ZrTransObjDesc* version : live.versions) delete version;
  }
}

namespace {

// A descriptor's sub-object queue: none before its first entry, an empty
// one swapped in, entries read in the order appended, a swap that hands
// them out and takes others in, and a reset that leaves none.
TEST(SubObjectQueue, KeepsItsEntriesInOrderThroughSwapsAndAReset) {
  ZrObjectDesc desc(TestRef(1), nullptr, nullptr);
  uint32_t position = 0;
  ZrRef ref;
  uint16_t flags = 0;
  auto entries = [&] {
    std::vector<std::pair<uint32_t, uint16_t>> read;
    if (desc.InitSubObjReader(position) != 0) return read;
    while (desc.GetNextSubObj(position, ref, flags) == 0) read.emplace_back(ref.id.low, flags);
    return read;
  };
  using Read = std::vector<std::pair<uint32_t, uint16_t>>;
  EXPECT_FALSE(desc.HasSubObjects());
  EXPECT_TRUE(desc.GetSubObjQueue().empty());
  EXPECT_EQ(desc.InitSubObjReader(position), -2005);
  EXPECT_EQ(desc.GetNextSubObj(position, ref, flags), -2005);
  std::vector<ZrSubObjEntry> swapped;
  desc.SwapSubObjQueue(swapped);
  EXPECT_EQ(desc.InitSubObjReader(position), 0);
  EXPECT_EQ(entries(), Read{});
  desc.AppendSubObj(TestRef(2), ZR_SUBOBJ_EMBEDDED);
  desc.AppendSubObj(TestRef(3), ZR_SUBOBJ_ONDEMAND);
  EXPECT_TRUE(desc.HasSubObjects());
  EXPECT_EQ(entries(), (Read{{2u, ZR_SUBOBJ_EMBEDDED}, {3u, ZR_SUBOBJ_ONDEMAND}}));
  swapped.push_back({TestRef(4), 0});
  desc.SwapSubObjQueue(swapped);
  ASSERT_EQ(swapped.size(), 2u);
  EXPECT_EQ(swapped[1].ref.id.low, 3u);
  EXPECT_EQ(entries(), (Read{{4u, 0}}));
  ASSERT_EQ(desc.GetSubObjQueue().size(), 1u);
  desc.ResetSubObjQueue();
  EXPECT_FALSE(desc.HasSubObjects());
  EXPECT_EQ(desc.InitSubObjReader(position), -2005);
  EXPECT_TRUE(desc.GetSubObjQueue().empty());
}

// A descriptor's client list keeps its first client in place and moves to
// the heap from the second on: clients added past each growth and removed
// from the front, middle and end keep the order of the rest.
TEST(ClientList, KeepsOrderThroughGrowthAndRemoval) {
  std::vector<ZrClientInfo> infos(5, ZrClientInfo(nullptr));
  ZrClientList list;
  EXPECT_TRUE(list.empty());
  for (ZrClientInfo& info : infos) ASSERT_TRUE(list.push_back(&info));
  ASSERT_EQ(list.size(), 5u);
  for (size_t i = 0; i < infos.size(); ++i) EXPECT_EQ(list[i], &infos[i]) << i;
  list.erase(list.begin() + 2);
  list.erase(list.begin());
  list.erase(list.end() - 1);
  std::vector<ZrClientInfo*> rest(list.begin(), list.end());
  EXPECT_EQ(rest, (std::vector<ZrClientInfo*>{&infos[1], &infos[3]}));
  list.erase(list.begin());
  list.erase(list.begin());
  EXPECT_TRUE(list.empty());
  ASSERT_TRUE(list.push_back(&infos[4]));
  EXPECT_EQ(list[0], &infos[4]);
  // A list that never held two keeps its one client in place through a
  // removal and the next addition.
  ZrClientList single;
  ASSERT_TRUE(single.push_back(&infos[0]));
  EXPECT_EQ(single.front(), &infos[0]);
  single.erase(single.begin());
  EXPECT_TRUE(single.empty());
  EXPECT_EQ(single.begin(), single.end());
  ASSERT_TRUE(single.push_back(&infos[1]));
  EXPECT_EQ(std::vector<ZrClientInfo*>(single.begin(), single.end()), std::vector<ZrClientInfo*>{&infos[1]});
}

}  // namespace
