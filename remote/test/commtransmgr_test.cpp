// The client transaction manager of a remote database against a scripted
// server: what it holds at each nesting level, the one CStore at level 1,
// the one Transmit Collection at the outermost commit and its version
// gates, the requests counted at the transport's send observer; and the
// transaction control requests of the connection with their version gates.
#include <gtest/gtest.h>

#include "fakeserver.h"
#include "zradminl.h"
#include "zrcommtransmgr.h"
#include "zrerrdetail.h"

namespace {

using fakeserver::Request;

// The two references differ in one number of the object id, 101 against 102, and share the class
// id, so the batch checks below tell them apart by object alone and can prove the order in which
// they travel.
const ZrRef kFirst(ZrObjId(0, 101, 0), 0, ZrClassId(120, 0));
const ZrRef kSecond(ZrObjId(0, 102, 0), 0, ZrClassId(120, 0));

// What a server read of a CStore or Transmit Collection body.
struct Batch {
  // Holds the code of the first read that failed, or 0. The lists may end in a half-read entry
  // when it is not 0, so tests check it along with the contents.
  int result = 0;
  std::vector<ZrObjId> consistent;
  std::vector<std::pair<ZrRef, int>> deletes;  // reference and depth mode
  std::vector<std::pair<ZrRef, uint16_t>> stores;  // reference and the word behind the header
};

// Reads a count and then, per store, a reference followed by its image. The loop stops after the
// first failing read, but the entry being read at that moment is still appended, so the list is
// meaningful just when the returned code is 0.
int ReadStores(ZrZarnComJob* codec, uint16_t v, Batch& batch) {
  uint32_t count = 0;
  int result = codec->GetData(&count, kZrTypeDWord, 1);
  for (uint32_t i = 0; result == 0 && i < count; ++i) {
    ZrRef ref;
    ZrObjId id;
    std::vector<unsigned char> image;
    result = codec->GetData(&ref, kZrTypeRef, 1);
    if (result == 0) result = fakeserver::ReadBuffer(codec, v, id, image);
    // The stored word sits in bytes 12 and 13 of the image, low byte first: a word of 11 arrives
    // as 0x0B, 0x00 and gives 11 | 0 << 8 = 11. An image shorter than 14 bytes yields 0xFFFF, a
    // value that no test stores, so a truncated image cannot pass for a good one.
    const uint16_t word = image.size() >= 14 ? static_cast<uint16_t>(image[12] | image[13] << 8) : 0xFFFF;
    batch.stores.emplace_back(ref, word);
  }
  return result;
}

// Reads the body strictly in wire order: read-consistent identifiers, deletes, stores. The first
// list exists just in a Transmit Collection from version 0x950 on. Reading it for a CStore or an
// older version would take the delete count for an identifier count and shift everything behind
// it.
Batch ReadBatch(ZrZarnComJob* codec, uint16_t op, uint16_t v) {
  Batch batch;
  uint32_t count = 0;
  // An alias into the batch to be returned, so whichever read fails first leaves its code in the
  // result without a copy at each exit.
  int& result = batch.result;
  if (op == zrtrans::kTransmit && v >= 0x950) {
    result = codec->GetData(&count, kZrTypeDWord, 1);
    for (uint32_t i = 0; result == 0 && i < count; ++i) {
      ZrObjId id;
      result = codec->GetData(&id, kZrTypeObjId, 1);
      batch.consistent.push_back(id);
    }
  }
  // The same counter is reused for the deletes. For a CStore, or a Transmit below 0x950, this is
  // the first value of the body.
  if (result == 0) result = codec->GetData(&count, kZrTypeDWord, 1);
  for (uint32_t i = 0; result == 0 && i < count; ++i) {
    ZrRef ref;
    ZrDepthMode depth = FLAT;
    result = codec->GetData(&ref, kZrTypeRef, 1);
    if (result == 0) result = codec->GetData(depth);
    batch.deletes.emplace_back(ref, depth);
  }
  if (result == 0) result = ReadStores(codec, v, batch);
  return batch;
}

class TransMgrTest : public fakeserver::FakeServerTest {
 protected:
  // The manager goes first because its destructor aborts what is still held and may need the
  // connection and the session. The admin is detached from the base before it is deleted, so the
  // base keeps no dangling pointer. Resetting the pointers to null makes a second call harmless,
  // which matters to the test that tears down and sets up again in a loop.
  void TearDown() override {
    delete manager;
    manager = nullptr;
    FakeServerTest::TearDown();
    session.base.SetAdmin(nullptr);
    delete admin;
    admin = nullptr;
  }
  // The manager on the client communication at the server version; the
  // server reads batches and answers CStore with `stored` (the last
  // reference read when null) and every change reply with the stamp.
  void Start(uint16_t version, const ZrRef* stored = nullptr) {
    // Allocates a new admin here and a new manager at the end, so it may run once per SetUp. The
    // registration number 7 given to the admin is the objRid that the tests expect in the header
    // of a CStore.
    admin = new ZrLocalAdmin(&session.base, 0);
    admin->SetRegistrationNumber(7);
    session.base.SetAdmin(admin);
    // The stamp is filled before the server starts because the handler reads it for its replies.
    // Its log number 4711 is what the tests later find in word1 of the admin's stamp data.
    stamp.logNumber = 4711;
    stamp.time = ZrDateTime(ZrDate(740000L), ZrTime(3600L));
    // The handler keeps the pointer `stored`, not a copy of the reference, so the caller's object
    // must stay alive as long as a CStore can still arrive.
    FakeServerTest::Start(version, [this, version, stored](const Request& seen, ZrZarnComJob* request,
                                                          ZrZarnComJob* reply) {
      Batch batch = ReadBatch(request, seen.op, version);
      // The handler and the test body share the batches, so both sides take this lock. The body is
      // decoded before the lock is taken, which keeps the locked part short.
      std::lock_guard<std::mutex> hold(batchLock);
      batches.push_back(batch);
      if (seen.op == zrtrans::kCStore) {
        // Picks the reference to report: the scripted one if given, an empty one if no store was
        // read, otherwise the last store's. With kFirst and kSecond in one CStore the reply names
        // kSecond, the reference of the AddBuffer call that triggered the request, and so the
        // client accepts it.
        const ZrRef last = stored != nullptr ? *stored : batch.stores.empty() ? ZrRef() : batch.stores.back().first;
        ZrPutStoreReply(reply, version, last, stamp);
      } else {
        ZrPutChangeReplyEnd(reply, version, stamp);
      }
      return 0;
    });
    manager = new ZrCommTransMgr(remote);
  }
  // Works on a copy of the reference because AddBuffer takes it by non-const reference. The buffer
  // is destroyed on return, so a word that shows up in a batch sent later also proves that a held
  // store does not depend on the caller's buffer.
  int Store(const ZrRef& given, uint16_t word) {
    std::unique_ptr<ZrPersClassBuffer> buffer = session.Filled(given, word);
    ZrRef ref = given;
    return manager->AddBuffer(*buffer, admin, ref);
  }
  // Returns a snapshot taken under the lock, so the caller can index it while the server goes on
  // adding batches.
  std::vector<Batch> Batches() {
    std::lock_guard<std::mutex> hold(batchLock);
    return batches;
  }

  ZrLocalAdmin* admin = nullptr;
  ZrCommTransMgr* manager = nullptr;
  ZrLastChange stamp;
  std::mutex batchLock;
  std::vector<Batch> batches;
};

TEST_F(TransMgrTest, AStoreAtLevelOneAfterAHeldStoreSendsOneCStoreWithBoth) {
  Start(0x956);
  EXPECT_EQ(manager->Begin(session.resource, 0, 1), 1);
  // The second Begin opens level 2, where a store is held. At level 1 the same store would leave
  // at once.
  EXPECT_EQ(manager->Begin(session.resource, 0, 1), 2);
  EXPECT_EQ(Store(kFirst, 11), 0);
  EXPECT_EQ(manager->HeldStores(), 1u);
  // Committing the inner level hands its store on to level 1 without sending it; the drop to level
  // 1 is not itself a trigger.
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), 1);
  EXPECT_EQ(Received().size(), 0u);
  // This is the trigger: a store at level 1 with no delete list held. It sends the held kFirst and
  // the new kSecond together in one CStore, then leaves no held stores and no flags.
  EXPECT_EQ(Store(kSecond, 22), 0);
  EXPECT_EQ(manager->HeldStores(), 0u);
  EXPECT_EQ(manager->GetFlags(), 0u);
  ASSERT_EQ(Received().size(), 1u);
  const Request sent = Received()[0];
  EXPECT_EQ(sent.op, 0x3082);
  EXPECT_EQ(sent.kind, 0xAA30);
  EXPECT_EQ(sent.objRid, 7u);
  ASSERT_EQ(Batches().size(), 1u);
  const Batch batch = Batches()[0];
  EXPECT_EQ(batch.result, 0);
  EXPECT_TRUE(batch.deletes.empty());
  ASSERT_EQ(batch.stores.size(), 2u);
  EXPECT_TRUE(batch.stores[0].first == kFirst);
  EXPECT_EQ(batch.stores[0].second, 11);
  EXPECT_TRUE(batch.stores[1].first == kSecond);
  EXPECT_EQ(batch.stores[1].second, 22);
  // The reply's last-change stamp went into the stamp data.
  EXPECT_EQ(admin->GetAdminStampDataPtr()->word1, 4711u);
  // Nothing is left for the outermost commit.
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), 0);
  // The count is still 1: the CStore emptied the manager, so the outermost commit had nothing to
  // transmit.
  EXPECT_EQ(Received().size(), 1u);
  EXPECT_EQ(Sent(0xAA30, 0x3082), 1);
  EXPECT_EQ(Sent(0xAA30, 0x3084), 0);
}

TEST_F(TransMgrTest, AtLevelTwoNothingGoesUntilTheOutermostCommitSendsOneTransmit) {
  Start(0x956);
  manager->Begin(session.resource, 0, 1);
  manager->Begin(session.resource, 0, 1);
  EXPECT_EQ(manager->Begin(session.resource, 0, 1), 3);
  EXPECT_EQ(Store(kFirst, 1), 0);
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), 2);
  EXPECT_EQ(Store(kSecond, 2), 0);
  // Both stores, one made at level 3 and one at level 2, are now held at level 1. No further store
  // arrives there, so no CStore goes and they wait for the outermost commit.
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), 1);
  EXPECT_EQ(Received().size(), 0u);
  EXPECT_EQ(manager->HeldStores(), 2u);
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), 0);
  ASSERT_EQ(Received().size(), 1u);
  EXPECT_EQ(Received()[0].op, 0x3084);
  const Batch batch = Batches().at(0);
  EXPECT_EQ(batch.result, 0);
  EXPECT_TRUE(batch.consistent.empty());
  ASSERT_EQ(batch.stores.size(), 2u);
  EXPECT_EQ(batch.stores[0].second, 1);
  EXPECT_EQ(batch.stores[1].second, 2);
  EXPECT_EQ(manager->HeldStores(), 0u);
  EXPECT_EQ(admin->GetAdminStampDataPtr()->word1, 4711u);
  EXPECT_EQ(Sent(0xAA30, 0x3084), 1);
  EXPECT_EQ(Sent(0xAA30, 0x3082), 0);
}

TEST_F(TransMgrTest, ACommitWithNothingStoredOrDeletedSendsNothing) {
  Start(0x956);
  // Without an open level Commit returns -1, which differs from the 0 that ends an outermost
  // level.
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), -1);
  manager->Begin(session.resource, 0, 1);
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), 0);
  manager->Begin(session.resource, 0, 1);
  manager->Begin(session.resource, 0, 1);
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), 1);
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), 0);
  ZrUniqueRefs empty;
  manager->Begin(session.resource, 0, 1);
  // A read-consistent set without entries does not count as something to send, so the commit stays
  // silent.
  manager->SetReadConsistentObjects(&empty);
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), 0);
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), -1);
  EXPECT_EQ(Received().size(), 0u);
  EXPECT_EQ(Sent(0xAA30, 0x3084), 0);
}

TEST_F(TransMgrTest, ADeleteAfterHeldStoresIsRefusedAndNothingIsHeld) {
  Start(0x956);
  manager->Begin(session.resource, 0, 1);
  manager->Begin(session.resource, 0, 1);
  EXPECT_EQ(Store(kFirst, 1), 0);
  ZrRefList list;
  list.CopyIn(kSecond, DEEP);
  // Once stores are held, a delete list is refused with -2998. The refusal changes nothing: no
  // delete is held, and the flags still show just the buffers. Deletes therefore have to be added
  // before the first held store.
  EXPECT_EQ(manager->AddDeleteList(list, 1), -2998);
  EXPECT_EQ(manager->HeldDeletes(), 0u);
  EXPECT_EQ(manager->GetFlags(), ZrCommTransMgr::kBuffersAdded);
  EXPECT_EQ(Received().size(), 0u);
}

TEST_F(TransMgrTest, HeldDeletesKeepStoresForTheCommitAndTravelWithTheirDepth) {
  Start(0x956);
  manager->Begin(session.resource, 0, 1);
  ZrRefList list;
  list.CopyIn(kSecond, DEEP);
  list.CopyIn(ZrRef(ZrObjId(0, 103, 0), 0, ZrClassId(120, 0)), SHALLOW);
  // The second argument equals the number of entries copied into the list, here two, and
  // HeldDeletes reports the same number afterwards.
  EXPECT_EQ(manager->AddDeleteList(list, 2), 0);
  EXPECT_EQ(manager->HeldDeletes(), 2u);
  // At level 1, but with a delete list: the store waits.
  EXPECT_EQ(Store(kFirst, 5), 0);
  EXPECT_EQ(Received().size(), 0u);
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), 0);
  ASSERT_EQ(Received().size(), 1u);
  EXPECT_EQ(Received()[0].op, 0x3084);
  const Batch batch = Batches().at(0);
  EXPECT_EQ(batch.result, 0);
  ASSERT_EQ(batch.deletes.size(), 2u);
  EXPECT_TRUE(batch.deletes[0].first == kSecond);
  EXPECT_EQ(batch.deletes[0].second, DEEP);
  EXPECT_EQ(batch.deletes[1].second, SHALLOW);
  ASSERT_EQ(batch.stores.size(), 1u);
  EXPECT_EQ(batch.stores[0].second, 5);
  EXPECT_EQ(manager->HeldDeletes(), 0u);
}

TEST_F(TransMgrTest, AbortAtLevelOneDiscardsTheHeldBuffersAndALaterCommitIsMinusOne) {
  Start(0x956);
  manager->Begin(session.resource, 0, 1);
  manager->Begin(session.resource, 0, 1);
  EXPECT_EQ(Store(kFirst, 1), 0);
  EXPECT_EQ(Store(kSecond, 2), 0);
  // Brings the held stores down to level 1 first, so the abort below ends the outermost level and
  // must discard stores that a committed inner level had passed on.
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), 1);
  manager->Abort(session.resource, 0, 1);
  EXPECT_EQ(manager->GetLevel(), 0);
  EXPECT_EQ(manager->HeldStores(), 0u);
  EXPECT_EQ(manager->GetFlags(), 0u);
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), -1);
  // An abort with no open level leaves the level at 0 rather than taking it below.
  manager->Abort(session.resource, 0, 1);
  EXPECT_EQ(manager->GetLevel(), 0);
  EXPECT_EQ(Received().size(), 0u);
}

// An inner level's abort gives back the stores and deletes it held and the
// flags as they were when it began: the outermost commit transmits only
// what the enclosing levels held. A committed inner level's holds stay.
TEST_F(TransMgrTest, AnInnerAbortGivesBackWhatItsLevelHeld) {
  const ZrRef third(ZrObjId(0, 103, 0), 0, ZrClassId(120, 0));
  const ZrRef fourth(ZrObjId(0, 104, 0), 0, ZrClassId(120, 0));
  Start(0x956);
  manager->Begin(session.resource, 0, 1);
  manager->Begin(session.resource, 0, 1);
  ZrRefList kept;
  kept.CopyIn(kSecond, DEEP);
  EXPECT_EQ(manager->AddDeleteList(kept, 1), 0);
  // Level 3, aborted: its delete and stores go.
  EXPECT_EQ(manager->Begin(session.resource, 0, 1), 3);
  ZrRefList dropped;
  dropped.CopyIn(third, FLAT);
  // Accepted because no store is held yet; after the next two stores it would be refused. It adds
  // to the list of level 2, which makes two held deletes.
  EXPECT_EQ(manager->AddDeleteList(dropped, 1), 0);
  EXPECT_EQ(Store(kSecond, 2), 0);
  EXPECT_EQ(Store(third, 4), 0);
  EXPECT_EQ(manager->HeldStores(), 2u);
  EXPECT_EQ(manager->HeldDeletes(), 2u);
  manager->Abort(session.resource, 0, 1);
  EXPECT_EQ(manager->GetLevel(), 2);
  EXPECT_EQ(manager->HeldStores(), 0u);
  EXPECT_EQ(manager->HeldDeletes(), 1u);
  // The flags return to their state at the Begin of level 3: the delete taken at level 2 still
  // counts, while the mark for added buffers is gone with the two stores.
  EXPECT_EQ(manager->GetFlags(), ZrCommTransMgr::kDeleteListTaken);
  // Level 3 again, committed into level 2: its store stays.
  EXPECT_EQ(manager->Begin(session.resource, 0, 1), 3);
  EXPECT_EQ(Store(fourth, 3), 0);
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), 2);
  // Level 2 with a delete list held, so this store waits too. It joins behind `fourth`, and the
  // batch below must show the two in that order.
  EXPECT_EQ(Store(kFirst, 1), 0);
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), 1);
  EXPECT_EQ(Received().size(), 0u);
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), 0);
  ASSERT_EQ(Received().size(), 1u);
  EXPECT_EQ(Received()[0].op, 0x3084);
  const Batch batch = Batches().at(0);
  EXPECT_EQ(batch.result, 0);
  ASSERT_EQ(batch.deletes.size(), 1u);
  EXPECT_TRUE(batch.deletes[0].first == kSecond);
  EXPECT_EQ(batch.deletes[0].second, DEEP);
  ASSERT_EQ(batch.stores.size(), 2u);
  EXPECT_TRUE(batch.stores[0].first == fourth);
  EXPECT_EQ(batch.stores[0].second, 3);
  EXPECT_TRUE(batch.stores[1].first == kFirst);
  EXPECT_EQ(batch.stores[1].second, 1);
}

// An inner level that began with nothing held leaves nothing and no flags
// after its abort: a delete after it is taken, and a store at level 1
// goes at once as CStore.
TEST_F(TransMgrTest, AfterAnInnerAbortOfAllThatWasHeldLevelOneSendsAtOnceAgain) {
  Start(0x956);
  manager->Begin(session.resource, 0, 1);
  manager->Begin(session.resource, 0, 1);
  EXPECT_EQ(Store(kFirst, 1), 0);
  manager->Abort(session.resource, 0, 1);
  EXPECT_EQ(manager->GetLevel(), 1);
  EXPECT_EQ(manager->HeldStores(), 0u);
  EXPECT_EQ(manager->GetFlags(), 0u);
  ZrRefList list;
  list.CopyIn(kSecond, FLAT);
  // Succeeds just because the abort also cleared the mark for added buffers; had it stayed set,
  // the answer would be -2998 although no store is held.
  EXPECT_EQ(manager->AddDeleteList(list, 1), 0);
  // Ends level 1 and drops the delete list. If that list were still held, the store at level 1
  // further down would wait for the commit instead of going at once.
  manager->Abort(session.resource, 0, 1);
  manager->Begin(session.resource, 0, 1);
  manager->Begin(session.resource, 0, 1);
  EXPECT_EQ(Store(kFirst, 1), 0);
  manager->Abort(session.resource, 0, 1);
  EXPECT_EQ(Store(kSecond, 2), 0);
  ASSERT_EQ(Received().size(), 1u);
  EXPECT_EQ(Received()[0].op, 0x3082);
  const Batch batch = Batches().at(0);
  ASSERT_EQ(batch.stores.size(), 1u);
  EXPECT_EQ(batch.stores[0].second, 2);
}

TEST_F(TransMgrTest, TheDestructorAbortsWhatIsHeld) {
  Start(0x956);
  manager->Begin(session.resource, 0, 1);
  manager->Begin(session.resource, 0, 1);
  EXPECT_EQ(Store(kFirst, 1), 0);
  delete manager;
  // Keeps TearDown from deleting the manager a second time.
  manager = nullptr;
  EXPECT_EQ(Received().size(), 0u);
}

TEST_F(TransMgrTest, AStoredReferenceThatDiffersIsAProtocolError) {
  const ZrRef other(ZrObjId(0, 999, 0), 0, ZrClassId(120, 0));
  Start(0x956, &other);
  manager->Begin(session.resource, 0, 1);
  std::unique_ptr<ZrPersClassBuffer> buffer = session.Filled(kFirst, 3);
  ZrRef ref = kFirst;
  // The scripted reply names object 999 while 101 was stored, so the call fails with -2503. The
  // caller's reference keeps its value, and the buffer is not held for another try: the commit
  // afterwards returns 0 and sends no second request.
  EXPECT_EQ(manager->AddBuffer(*buffer, admin, ref), -2503);
  EXPECT_TRUE(ref == kFirst);
  EXPECT_EQ(manager->HeldStores(), 0u);
  EXPECT_EQ(Received().size(), 1u);
  EXPECT_EQ(manager->Commit(session.resource, 0, 1), 0);
  EXPECT_EQ(Received().size(), 1u);
}

// The manager of a transaction that is not current for the thread sends its
// CStore and its Transmit Collection in that transaction on the server (7),
// not in the current one (42).
TEST_F(TransMgrTest, StoresAndTheTransmitGoInTheResourcesOwnServerTransaction) {
  Start(0x956);
  session.resource->SetServerTransactionId(42);
  OtherTransaction other(&session.base, 7);
  BufResource* otherResource = other.resource;
  // Level 1: the store goes at once as CStore.
  EXPECT_EQ(manager->Begin(otherResource, 0, 1), 1);
  // The buffer is built on the other transaction's resource, not through Store, which would fill
  // it from the session's current one.
  std::unique_ptr<ZrPersClassBuffer> buffer = codectest::FilledBuffer(otherResource, kFirst, 4);
  ZrRef ref = kFirst;
  EXPECT_EQ(manager->AddBuffer(*buffer, admin, ref), 0);
  EXPECT_EQ(manager->Commit(otherResource, 0, 1), 0);
  // A delete list waits for the outermost commit's Transmit Collection.
  EXPECT_EQ(manager->Begin(otherResource, 0, 1), 1);
  ZrRefList list;
  list.CopyIn(kSecond, DEEP);
  EXPECT_EQ(manager->AddDeleteList(list, 1), 0);
  EXPECT_EQ(manager->Commit(otherResource, 0, 1), 0);
  const std::vector<Request> seen = Received();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].op, 0x3082);
  EXPECT_EQ(seen[0].transId, 7u);
  EXPECT_EQ(seen[1].op, 0x3084);
  EXPECT_EQ(seen[1].transId, 7u);
}

// The read-consistent set: its identifiers travel from 0x950; toward an
// older server -2509 and nothing goes; below 71 no Transmit Collection.
TEST_F(TransMgrTest, ReadConsistentSetsAndOldServers) {
  struct Case {
    uint16_t version;
    bool consistent;
    int result;
    size_t requests;
  };
  // The four cases sit on both sides of the gates. 0x956 sends one identifier; 0x94F, one below
  // 0x950, refuses a set with -2509 but transmits without one; version 70, one below 71, refuses
  // the Transmit Collection itself with -2516.
  for (const Case& c : {Case{0x956, true, 0, 1}, Case{0x94F, true, -2509, 0}, Case{0x94F, false, 0, 1},
                        Case{70, false, -2516, 0}}) {
    SCOPED_TRACE(c.version);
    // Ends the set-up made by the test framework, or by the case before, so that each version gets
    // a fresh server and manager.
    TearDown();
    SetUp();
    // The vector belongs to the fixture object and survives TearDown. Left uncleared, the third
    // case would look at the first case's batch and find one identifier where it expects none.
    batches.clear();
    Start(c.version);
    ZrUniqueRefs set;
    set.Add(kSecond);
    manager->Begin(session.resource, 0, 1);
    manager->Begin(session.resource, 0, 1);
    EXPECT_EQ(Store(kFirst, 9), 0);
    // The manager is handed a pointer to a set local to this pass of the loop. The outermost
    // commit must forget it even when it fails, as the null check below confirms.
    if (c.consistent) manager->SetReadConsistentObjects(&set);
    manager->Commit(session.resource, 0, 1);
    EXPECT_EQ(manager->Commit(session.resource, 0, 1), c.result);
    EXPECT_EQ(manager->GetReadConsistentObjects(), nullptr);
    // A refused commit drops the held stores as well; they are not kept for a retry.
    EXPECT_EQ(manager->HeldStores(), 0u);
    ASSERT_EQ(Received().size(), c.requests);
    if (c.requests == 0) continue;
    const Batch batch = Batches().at(0);
    EXPECT_EQ(batch.result, 0);
    EXPECT_EQ(batch.consistent.size(), c.consistent ? 1u : 0u);
    if (c.consistent) {
      EXPECT_TRUE(batch.consistent[0] == kSecond.id);
    }
    EXPECT_EQ(batch.stores.size(), 1u);
  }
}

// ---- Transaction control requests of the connection

class TransactionRequestTest : public fakeserver::FakeServerTest {
 protected:
  // `startStamp`: the Register reply carries a start stamp.
  void Start(uint16_t version, bool startStamp = false) {
    // Answers Register with transaction number 42, followed by the last-change stamp from 0x900
    // and, on request, the start stamp 1234 from 0x953. Commit replies carry an error details
    // block from 0x950. Begin is answered with -4004, so a test can see a server's code come
    // through to the caller.
    FakeServerTest::Start(version, [version, startStamp](const Request& seen, ZrZarnComJob*, ZrZarnComJob* reply) {
      if (seen.op == zrtrans::kRegister) {
        const uint32_t number = 42;
        reply->PutData(&number, kZrTypeDWord, 1);
        if (version >= 0x900) {
          ZrLastChange stamp;
          stamp.logNumber = 77;
          reply->PutData(&stamp.time, kZrTypeDateTime, 1);
          reply->PutData(&stamp.logNumber, kZrTypeDWord, 1);
        }
        if (version >= 0x953 && startStamp) {
          const ZrInt64 start(1234);
          reply->PutData(&start, kZrTypeInt64, 1);
        }
        // The time stamp is missing: it reads as -1.
      }
      if (seen.op == zrtrans::kCommit && version >= 0x950) ZrPutErrorDetailsBlock(reply);
      return seen.op == zrtrans::kBegin ? -4004 : 0;
    });
  }
  std::vector<unsigned char> Bytes(std::initializer_list<unsigned> values) {
    std::vector<unsigned char> bytes;
    for (unsigned value : values) bytes.push_back(static_cast<unsigned char>(value));
    return bytes;
  }
};

TEST_F(TransactionRequestTest, RegisterTowardA0x604ServerCarriesOnlyTheHandle) {
  Start(0x604);
  // Sets model bits that a 0x604 server is not told about, so a body of just four bytes shows they
  // were left out. The handle 0x01020304 travels low byte first as 4, 3, 2, 1.
  session.resource->ChangeModelBits(0x4 | 0x8, true);
  EXPECT_EQ(ZrSendRegisterTransaction(remote, &session.transaction, session.resource, 0x01020304), 0);
  ASSERT_EQ(Received().size(), 1u);
  EXPECT_EQ(Received()[0].op, 0x1013);
  EXPECT_EQ(Received()[0].kind, 0xAA10);
  EXPECT_EQ(Received()[0].objRid, 1u);
  EXPECT_EQ(Received()[0].body, Bytes({4, 3, 2, 1}));
  EXPECT_EQ(session.resource->GetServerTransactionId(), 42u);
  EXPECT_EQ(Sent(0xAA10, 0x1013), 1);
}

TEST_F(TransactionRequestTest, RegisterBodiesGrowWithTheServerVersion) {
  struct Case {
    uint16_t version;
    std::vector<unsigned char> body;
  };
  // Handle 9 and the transaction's flags 1 make the 8 bytes for 0x605. At 0x607 the model adds 8
  // more: flag word 0x4 | 0x8 = 0x0C in four bytes, then lock mode 2 and watch mode 3 in two bytes
  // each.
  const std::vector<Case> cases = {
      {0x605, Bytes({9, 0, 0, 0, 1, 0, 0, 0})},
      // The model's flag word, then its lock mode and watch mode.
      {0x607, Bytes({9, 0, 0, 0, 1, 0, 0, 0, 0x0C, 0, 0, 0, 2, 0, 3, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TearDown();
    SetUp();
    session.transaction.SetFlags(1);
    session.resource->ChangeModelBits(0x4 | 0x8, true);
    session.resource->GetTransactionModel()->lock = ZrLockSpec(2, FLAT);
    session.resource->GetTransactionModel()->watch = ZrWatchSpec(3, FLAT);
    Start(c.version);
    EXPECT_EQ(ZrSendRegisterTransaction(remote, &session.transaction, session.resource, 9), 0);
    ASSERT_EQ(Received().size(), 1u);
    EXPECT_EQ(Received()[0].body, c.body);
  }
}

TEST_F(TransactionRequestTest, RegisterReadsTheStampsTheModelAsksFor) {
  session.resource->ChangeModelBits(ZR_MODEL_START_STAMP | ZR_MODEL_TIME_STAMP, true);
  Start(0x956, true);
  // The reply lacks the time stamp: it is -1 and the read fails.
  EXPECT_EQ(ZrSendRegisterTransaction(remote, &session.transaction, session.resource, 1), -2503);
  // The values read before the failure are kept: the server number and the start stamp are in
  // place although the call returned -2503.
  EXPECT_EQ(session.resource->GetServerTransactionId(), 42u);
  EXPECT_TRUE(session.resource->GetStartStamp() == ZrInt64(1234));
  EXPECT_TRUE(session.resource->GetTimeStamp() == ZrInt64(-1));
  // Later requests name the server's transaction in their header.
  EXPECT_EQ(ZrSendAbortTransaction(remote, nullptr), 0);
  ASSERT_EQ(Received().size(), 2u);
  EXPECT_EQ(Received()[1].op, 0x1012);
  EXPECT_EQ(Received()[1].transId, 42u);
  EXPECT_TRUE(Received()[1].body.empty());
}

TEST_F(TransactionRequestTest, BeginCommitAbortAndDeregister) {
  Start(0x956);
  int code = 0;
  // The server's code comes back twice, as the return value and through the optional pointer.
  EXPECT_EQ(ZrSendBeginTransaction(remote, session.resource, &code), -4004);
  EXPECT_EQ(code, -4004);
  EXPECT_EQ(ZrSendCommitTransaction(remote, session.resource), 0);
  EXPECT_EQ(ZrSendAbortTransaction(remote, session.resource), 0);
  EXPECT_EQ(ZrSendDeregisterTransaction(remote, session.resource), 0);
  const std::vector<Request> seen = Received();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].op, 0x1010);
  EXPECT_TRUE(seen[0].body.empty());
  EXPECT_EQ(seen[1].op, 0x1011);
  // No read-consistent objects: the count 0.
  EXPECT_EQ(seen[1].body, Bytes({0, 0, 0, 0}));
  EXPECT_EQ(seen[2].op, 0x1012);
  EXPECT_EQ(seen[3].op, 0x1014);
  EXPECT_TRUE(seen[3].body.empty());
}

// A second transaction of the same base, not current for the thread: its
// requests name its own server transaction, not the current one's (42); a
// request without a resource goes for the current one, and a resource the
// server never numbered names none.
TEST_F(TransactionRequestTest, EachRequestNamesTheServerTransactionOfItsResource) {
  Start(0x956);
  session.resource->SetServerTransactionId(42);
  // 7 marks the second transaction, and 0 one that the server has not numbered. The latter must
  // send 0 and not fall back to the current 42, which would address the wrong transaction.
  OtherTransaction other(&session.base, 7), unnumbered(&session.base, 0);
  BufResource* otherResource = other.resource;
  BufResource* unnumberedResource = unnumbered.resource;
  // Each entry gives a label, the call to make, the operation expected and the server transaction
  // expected in the request's header.
  SendAndCheckHeaders({
      {"begin other", [&] { return ZrSendBeginTransaction(remote, otherResource); }, 0x1010, 7},
      {"commit other", [&] { return ZrSendCommitTransaction(remote, otherResource); }, 0x1011, 7},
      {"abort other", [&] { return ZrSendAbortTransaction(remote, otherResource); }, 0x1012, 7},
      {"deregister other", [&] { return ZrSendDeregisterTransaction(remote, otherResource); }, 0x1014, 7},
      {"begin current", [&] { return ZrSendBeginTransaction(remote, nullptr); }, 0x1010, 42},
      {"commit current", [&] { return ZrSendCommitTransaction(remote, nullptr); }, 0x1011, 42},
      {"begin unnumbered", [&] { return ZrSendBeginTransaction(remote, unnumberedResource); }, 0x1010, 0},
      {"deregister unnumbered", [&] { return ZrSendDeregisterTransaction(remote, unnumberedResource); }, 0x1014, 0},
  }, false);
}

// 0x94F is the last version before the gate. The same call at 0x956 sends four zero bytes, the
// count of read-consistent objects.
TEST_F(TransactionRequestTest, CommitBelow0x950IsEmpty) {
  Start(0x94F);
  EXPECT_EQ(ZrSendCommitTransaction(remote, session.resource), 0);
  ASSERT_EQ(Received().size(), 1u);
  EXPECT_TRUE(Received()[0].body.empty());
}

TEST(ClientTransactionHandles, NonZeroStablePerTransactionAndForgotten) {
  TestRoot root;
  ZrClientTransactionHandles handles;
  ZrTransaction first, second;
  const uint32_t a = handles.HandleOf(&first);
  const uint32_t b = handles.HandleOf(&second);
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(handles.HandleOf(&first), a);
  EXPECT_EQ(handles.Find(a), &first);
  EXPECT_EQ(handles.Find(12345), nullptr);
  handles.Forget(&first);
  EXPECT_EQ(handles.Find(a), nullptr);
  // A forgotten transaction gets a different handle when asked for again, so its old handle does
  // not come back to life.
  EXPECT_NE(handles.HandleOf(&first), a);
}

}  // namespace
