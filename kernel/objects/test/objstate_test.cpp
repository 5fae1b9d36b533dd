// Tests of the object state reports filled from an object descriptor (the
// strongest lock, every lock and watch with its owner, the clients), of the
// report lists' bounds and copies, of the thread's error details and of
// the chain of internal error records.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "descfixture.h"
#include "zrerrdetail.h"
#include "zrinterr.h"
#include "zrobjstate.h"
#include "zrtls.h"

namespace {

// An administration object that reports from the fixture's object manager.
class DescAdmin : public AuthAdmin {
 public:
  explicit DescAdmin(ZrObjMgr* manager) : AuthAdmin(false) { objMgr_ = manager; }
  ~DescAdmin() override { objMgr_ = nullptr; }
};

ZrClientId ClientOf(ZrTransaction& transaction, ZrBase& base) {
  ZrClientId id;
  transaction.GetClientId(&base, id);
  return id;
}

}  // namespace

TEST_F(TwoClients, ReportsAreFilledFromTheObjectsDescriptor) {
  ASSERT_GE(Lock(resA, READvWRITE, 0, SHALLOW), 0);
  ASSERT_GE(Lock(resB, READvDELETE), 0);
  ASSERT_GE(Lock(resB, READvDELETE), 0);  // counted
  ASSERT_GE(Watch(resA, 0x4, DEEP), 0);
  ZrObjectDesc* desc = Desc();
  ASSERT_NE(desc, nullptr);

  ZrObjStateMaxLock max;
  EXPECT_EQ(max.GetType(), 1);
  max.Fill(desc, 0);
  EXPECT_EQ(max.lockMode, READvWRITE);
  EXPECT_EQ(max.userId, -3);
  EXPECT_EQ(max.userLock, 0);

  ZrObjStateLockList locks;
  EXPECT_EQ(locks.GetType(), 130);
  locks.Fill(desc, 0);
  ASSERT_EQ(locks.GetCount(), 2u);
  const ZrObjStateLockEntry* first = locks.GetLockEntry(0);
  const ZrObjStateLockEntry* second = locks.GetLockEntry(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->GetType(), 2);
  EXPECT_EQ(first->lockMode, READvWRITE);
  EXPECT_EQ(first->depth, SHALLOW);
  EXPECT_EQ(first->count, 1u);
  EXPECT_EQ(second->lockMode, READvDELETE);
  EXPECT_EQ(second->count, 2u);
  EXPECT_EQ(first->clientId.GetTransaction(), ClientOf(txA, base).GetTransaction());
  EXPECT_EQ(std::string(first->clientName.StrGet()), std::string(base.GetClientName().StrGet()));

  ZrObjStateWatchList watches;
  EXPECT_EQ(watches.GetType(), 132);
  watches.Fill(desc, 0);
  ASSERT_EQ(watches.GetCount(), 1u);
  const ZrObjStateWatchEntry* watch = watches.GetWatchEntry(0);
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(watch->GetType(), 4);
  EXPECT_EQ(watch->watchMode, 0x4);
  EXPECT_EQ(watch->depth, DEEP);
  EXPECT_EQ(watch->count, 1u);

  ZrObjStateObjectInfo info;
  EXPECT_EQ(info.GetType(), 64);
  info.Fill(desc, 0);
  EXPECT_EQ(info.object.GetRef().id.low, 17u);
  EXPECT_EQ(info.GetClientCount(), 2u);
  ZrString name;
  ZrClientId id;
  EXPECT_EQ(info.GetClientName(name, id, 1), 0);
  EXPECT_EQ(info.GetClientName(name, id, 2), -2005);
  EXPECT_EQ(info.GetClientName(name, id, -1), -2005);
  EXPECT_EQ(info.lockList.GetCount(), 2u);
  EXPECT_EQ(info.watchList.GetCount(), 1u);
  EXPECT_EQ(info.GetSubObjectCount(), 0u);
  EXPECT_EQ(info.GetSubObjectInfo(max, 0), -2005);
  // Filled again: the lists are rebuilt, not appended to, and the
  // sub-objects come from the descriptor's queue.
  desc->AppendSubObj(TestRef(18), ZR_SUBOBJ_ONDEMAND);
  info.Fill(desc, 0);
  EXPECT_EQ(info.lockList.GetCount(), 2u);
  EXPECT_EQ(info.watchList.GetCount(), 1u);
  EXPECT_EQ(info.GetClientCount(), 2u);
  ASSERT_EQ(info.GetSubObjectCount(), 1u);
  EXPECT_EQ(info.subObjects[0].GetRef().id.low, 18u);
  EXPECT_EQ(info.GetSubObjectInfo(max, -1), -2005);
  EXPECT_EQ(info.GetSubObjectInfo(max, 1), -2005);
  desc->ResetSubObjQueue();
}

TEST_F(TwoClients, TheAdministrationObjectReportsFromTheDescriptor) {
  DescAdmin admin(&mgr);
  ZrObjStateLockList locks;
  ZrRef unknown = TestRef(99);
  EXPECT_EQ(admin.GetObjectInfo(unknown, &locks), -2050);
  EXPECT_EQ(admin.GetObjectInfo(ref, nullptr), -2002);
  ASSERT_GE(Lock(resA, WRITEvWRITE), 0);
  EXPECT_EQ(admin.GetObjectInfo(ref, &locks), 0);
  ASSERT_EQ(locks.GetCount(), 1u);
  EXPECT_EQ(locks.GetLockEntry(0)->lockMode, WRITEvWRITE);
}

// The walk over the objects in use: by index, for one transaction only,
// and on from the object a report names.
// Forgetting an object takes the lock given off it and the resource's
// client out of its descriptor; another client's use stays.
TEST_F(TwoClients, ForgettingAnObjectDropsTheResourcesLockAndClientOnly) {
  resA->SetServerTransactionId(5);
  resB->SetServerTransactionId(6);
  const ZrRef locked = TestRef(17), shared = TestRef(19);
  ASSERT_GE(Lock(resA, READvWRITE), 0);                          // 17: A, locked
  ASSERT_GE(Register(resA, nullptr, nullptr, 0, 0, &shared), 0);  // 19: A and B
  ASSERT_GE(Register(resB, nullptr, nullptr, 0, 0, &shared), 0);
  DescAdmin admin(&mgr);
  const ZrClientId a = ClientOf(txA, base);
  auto walk = [&](const ZrClientId* client) {
    std::string text;
    for (long index = 0;; ++index) {
      ZrObjStateObjectInfo info;
      if (admin.GetObjectInfo(&info, index, client) != 0) return text + "end";
      text += std::to_string(info.object.GetRef().id.low) + " ";
    }
  };
  ZrRef ref = shared;
  EXPECT_EQ(admin.ReallyForget(resA, ref, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(walk(&a), "17 end");
  EXPECT_EQ(walk(nullptr), "17 19 end");
  ZrLockSpec lock(READvWRITE, FLAT);
  ref = locked;
  EXPECT_EQ(admin.ReallyForget(resA, ref, &lock, nullptr, nullptr), 0);
  EXPECT_EQ(walk(&a), "end");
  EXPECT_EQ(walk(nullptr), "19 end");
}

TEST_F(TwoClients, TheWalkReportsEveryObjectInUseOrThoseOfOneTransaction) {
  resA->SetServerTransactionId(5);
  resB->SetServerTransactionId(6);
  const ZrRef second = TestRef(18), third = TestRef(19);
  ASSERT_GE(Lock(resA, READvWRITE), 0);                       // 17: A
  ASSERT_GE(Register(resB, nullptr, nullptr, 0, 0, &second), 0);  // 18: B
  ASSERT_GE(Register(resA, nullptr, nullptr, 0, 0, &third), 0);   // 19: A and B
  ASSERT_GE(Register(resB, nullptr, nullptr, 0, 0, &third), 0);
  DescAdmin admin(&mgr);
  const ZrClientId a = ClientOf(txA, base), b = ClientOf(txB, base);
  ASSERT_NE(a.GetTransaction(), b.GetTransaction());
  // The objects of a walk from index 0 until it runs out, and its end code.
  auto walk = [&](const ZrClientId* client) {
    std::string text;
    for (long index = 0;; ++index) {
      ZrObjStateObjectInfo info;
      const int result = admin.GetObjectInfo(&info, index, client);
      if (result != 0) return text + "end " + std::to_string(result);
      text += std::to_string(info.object.GetRef().id.low) + " ";
    }
  };
  // The list keeps the order in which the objects came into use.
  EXPECT_EQ(walk(nullptr), "17 18 19 end -2005");
  EXPECT_EQ(walk(&a), "17 19 end -2005");
  EXPECT_EQ(walk(&b), "18 19 end -2005");
  // A negative index: the object the report names, or for a transaction
  // that does not use it the next one that it uses.
  struct Case {
    const ZrRef* named;
    const ZrClientId* client;
    std::string expected;
  } cases[] = {
      {&second, nullptr, "0 18"}, {&second, &b, "0 18"}, {&second, &a, "0 19"},
      {nullptr, nullptr, "0 17"}, {nullptr, &b, "0 18"},
  };
  for (const Case& c : cases) {
    ZrObjStateObjectInfo info;
    if (c.named != nullptr) info.object = ZrOnDemand(*c.named, &base);
    const int result = admin.GetObjectInfo(&info, -1, c.client);
    EXPECT_EQ(std::to_string(result) + " " + std::to_string(info.object.GetRef().id.low), c.expected);
  }
  // An object without descriptor, and a report that is no object info.
  ZrObjStateObjectInfo unknown;
  unknown.object = ZrOnDemand(TestRef(99), &base);
  EXPECT_EQ(admin.GetObjectInfo(&unknown, -1, nullptr), -2050);
  ZrObjStateLockList locks;
  EXPECT_EQ(admin.GetObjectInfo(&locks, 0, nullptr), -2002);
  EXPECT_EQ(admin.GetObjectInfo(nullptr, 0, nullptr), -2002);
  ZrObjStateObjectInfo past;
  ZrClientId nobody(0, 77);
  EXPECT_EQ(admin.GetObjectInfo(&past, 0, &nobody), -2005);
}

TEST(ObjectStates, DefaultsBoundsAndCopiesOfTheLists) {
  ZrObjStateMaxLock empty;
  EXPECT_EQ(empty.clientId.GetFirst(), 0u);
  EXPECT_EQ(empty.clientId.GetTransaction(), 0u);
  EXPECT_TRUE(empty.clientName.IsEmpty());
  EXPECT_TRUE(empty.userName.IsEmpty());
  EXPECT_EQ(empty.lockMode, 0);
  EXPECT_EQ(empty.userLock, 0);
  EXPECT_EQ(empty.userId, -3);

  ZrObjStateLockList list;
  ASSERT_EQ(list.Append(new ZrObjStateLockEntry(ZrClientId(1, 2), ZrString("c"), READvWRITE, 1, 4, ZrString("u"),
                                                DEEP, 3)),
            0);
  EXPECT_EQ(list.Append(nullptr), -2005);
  EXPECT_EQ(list.GetLockEntry(-1), nullptr);
  EXPECT_EQ(list.GetLockEntry(1), nullptr);
  ASSERT_NE(list.GetLockEntry(0), nullptr);
  EXPECT_EQ(list.GetLockEntry(0)->userId, 4);
  // A copy owns entries of its own.
  ZrObjStateLockList copy(list);
  ASSERT_EQ(copy.GetCount(), 1u);
  EXPECT_NE(copy.GetLockEntry(0), list.GetLockEntry(0));
  EXPECT_EQ(copy.GetLockEntry(0)->count, 3u);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(copy.GetLockEntry(0)->depth, DEEP);
  list = copy;
  EXPECT_EQ(list.GetCount(), 1u);
  EXPECT_NE(list.GetLockEntry(0), copy.GetLockEntry(0));

  ZrObjStateWatchList watches;
  EXPECT_EQ(watches.GetWatchEntry(0), nullptr);
  ASSERT_EQ(watches.Append(new ZrObjStateWatchEntry), 0);
  ZrObjStateWatchList watchCopy;
  watchCopy = watches;
  EXPECT_NE(watchCopy.GetWatchEntry(0), watches.GetWatchEntry(0));
  EXPECT_EQ(watches.GetWatchEntry(-1), nullptr);
}

TEST(ErrorDetails, TheThreadsListAndItsLastDetail) {
  // A fresh thread has no list until one is asked for.
  std::thread([] {
    EXPECT_EQ(ZrErrorDetails::GetTLSErrorDetails(nullptr, 0), nullptr);
    ZrErrorDetails* made = ZrErrorDetails::GetTLSErrorDetails(nullptr, 1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(ZrErrorDetails::GetTLSErrorDetails(nullptr, 0), made);
    EXPECT_EQ(made->GetCount(), 0u);
    // Deleting the thread's list leaves the thread without one.
    delete made;
    EXPECT_EQ(ZrErrorDetails::GetTLSErrorDetails(nullptr, 0), nullptr);
    EXPECT_EQ(ZrTLS::GetThreadLocalStorage()->errorDetails, nullptr);
  }).join();

  ZrErrorDetails details;
  const ZrRef first(ZrObjId(0, 5, 0), 2, ZrClassId(300, 0));
  const ZrRef last(ZrObjId(0, 6, 0), 2, ZrClassId(300, 0));
  EXPECT_EQ(details.HasDetail(first), 0);
  details.AddErrorDetail(new ZrErrorDetail(-2043, first));
  EXPECT_EQ(details.HasDetail(first), 1);
  details.AddErrorDetail(new ZrErrorDetail(-2017, last));
  details.AddErrorDetail(nullptr);
  EXPECT_EQ(details.GetCount(), 2u);
  EXPECT_EQ(details.HasDetail(first), 0);  // not the last one
  EXPECT_EQ(details.HasDetail(last), 1);
  ASSERT_NE(details.GetFirst(), nullptr);
  EXPECT_EQ(details.GetFirst()->code, -2043);
  EXPECT_EQ(details.GetFirst()->GetNext(), details.GetLast());
  EXPECT_EQ(details.Get(1)->code, -2017);
  EXPECT_EQ(details.Get(2), nullptr);
  EXPECT_TRUE(details.GetLast()->name.IsEmpty());
  EXPECT_TRUE(details.GetLast()->text.IsEmpty());
  details.Clear();
  EXPECT_EQ(details.GetCount(), 0u);
  EXPECT_EQ(details.GetFirst(), nullptr);
  EXPECT_EQ(details.HasDetail(last), 0);
  // A detail of the own database.
  ZrLocalRef local;
  local.id = ZrObjId(0, 8, 0);
  details.AddErrorDetail(new ZrErrorDetail(-1, local));
  EXPECT_EQ(details.GetLast()->ref.database, 0);
  EXPECT_EQ(details.GetLast()->ref.id.low, 8u);
}

TEST(InternalError, AChainIsReplacedBehindTheRecordGivenAsPrevious) {
  auto* head = new ZrInternalError(-1, "first", "one", nullptr);
  auto* old = new ZrInternalError(-2, "second", "two", head);
  new ZrInternalError(-3, "third", "three", old);
  ASSERT_EQ(head->GetNext(), old);
  // A new record behind the head deletes the old second and third.
  auto* replacing = new ZrInternalError(-4, "fourth", nullptr, head);
  EXPECT_EQ(head->GetNext(), replacing);
  EXPECT_EQ(replacing->GetNext(), nullptr);
  EXPECT_EQ(replacing->GetCode(), -4);
  EXPECT_TRUE(replacing->GetText2().IsEmpty());
  head->SetNext(new ZrInternalError(-5, "fifth", "five", nullptr));
  ASSERT_NE(head->GetNext(), nullptr);
  EXPECT_EQ(head->GetNext()->GetCode(), -5);
  head->Clear();
  for (ZrInternalError* record = head; record != nullptr; record = record->GetNext()) {
    EXPECT_EQ(record->GetCode(), 0);
    EXPECT_TRUE(record->GetText().IsEmpty());
    EXPECT_TRUE(record->GetText2().IsEmpty());
  }
  ZrInternalError blank;
  EXPECT_EQ(blank.GetCode(), 0);
  EXPECT_EQ(blank.GetNext(), nullptr);
  delete head;  // and the whole chain behind it
}
