// The body codec's reference collections: the request form (a count and
// the references sent, entries refused before the call left out), the
// reply's result codes going back to the entries that were sent, and the
// indexed reply found entry by entry through its references; the object
// state reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codectest.h"
#include "trfixture.h"
#include "zrcommerrcodes.h"
#include "zrobjstate.h"
#include "zrrefer.h"
#include "zrtransaction.h"

using namespace codectest;

namespace {

ZrRef Ref(uint32_t low) { return ZrRef(ZrObjId(0, low, 0), 1, ZrClassId(1, 0)); }

uint32_t LowOf(_ZrExecutableReference* element) {
  ZrRef ref;
  element->GetHolder()->GetZrRef(ref);
  return ref.id.low;
}

struct CollectionCodec : ::testing::Test {
  CollectionCodec() {
    EXPECT_EQ(transaction.AttachResource(new LevelResource(&base, "r")), 0);
    root->SetCurrentTransaction(&transaction);
  }
  ~CollectionCodec() override { root->SetCurrentTransaction(nullptr); }
  // A collection of the references with these low words.
  template <typename Collection>
  void Fill(Collection& collection, std::initializer_list<uint32_t> lows) {
    for (uint32_t low : lows) ASSERT_EQ(collection.Add(Ref(low), nullptr), 0);
  }
  // The server's indexed reply of `answered`, read by the client: the
  // reader's answer.
  int Reply(_ZrIndexedExecutableCollection& answered, _ZrIndexedExecutableCollection& client) {
    ZrZarnComJob* writer = NewWriter(&partner);
    int result = writer->PutDataIndexedCollectionResult(answered, nullptr);
    EXPECT_EQ(result, 0);
    ZrZarnComJob* reader = Reread(writer, &partner);
    if (result == 0) result = reader->GetDataIndexedCollectionResult(client, nullptr);
    delete reader;
    delete writer;
    return result;
  }
  TestRoot root{ZrSingleTransaction};
  OpenBase base{ZrCommLocal, nullptr};
  ZrTransaction transaction;
  TestPartner partner{0xFFFF};
};

}  // namespace

// Three references, the second refused before the call (a negative
// pre-call code) and the third skipped by its hook (4103): the request
// carries the count 1 and the first reference; the server's collection
// reads exactly that one.
TEST_F(CollectionCodec, TheRequestLeavesOutEntriesRefusedOrSkippedBeforeTheCall) {
  _ZrExecutableCollection client(&base, nullptr);
  Fill(client, {7, 8, 9});
  client.ExecElement(1)->SetPreErrCode(-4108);
  client.ExecElement(2)->SetPreErrCode(4103);
  ZrZarnComJob* writer = NewWriter(&partner);
  ASSERT_EQ(writer->PutDataReferenceCollection(client, nullptr), 0);
  const Bytes body = Body(writer);
  ASSERT_EQ(body.size(), 4u + 14u);
  EXPECT_EQ(Hex(Bytes(body.begin(), body.begin() + 4)), "01 00 00 00");
  ZrZarnComJob* reader = Reread(writer, &partner);
  _ZrExecutableCollection server(&base, nullptr);
  ASSERT_EQ(reader->GetDataReferenceCollection(server, nullptr), 0);
  ASSERT_EQ(server.GetCount(), 1u);
  EXPECT_EQ(LowOf(server.ExecElement(0)), 7u);
  delete reader;
  delete writer;
}

// The server answers a code per entry it read; the client gives them to the
// entries it sent, in their order, and leaves the others as they were. A
// reply whose count differs from the entries sent is a protocol error.
TEST_F(CollectionCodec, ResultCodesGoBackToTheEntriesThatWereSent) {
  _ZrExecutableCollection client(&base, nullptr);
  Fill(client, {1, 2, 3});
  client.ExecElement(1)->SetPreErrCode(-4108);
  _ZrExecutableCollection server(&base, nullptr);
  Fill(server, {1, 3});
  server.ExecElement(0)->SetErrCode(4102);
  server.ExecElement(1)->SetErrCode(-2040);
  ZrZarnComJob* writer = NewWriter(&partner);
  ASSERT_EQ(writer->PutDataCollectionResult(server, nullptr), 0);
  EXPECT_EQ(Hex(Body(writer)), "02 00 00 00 06 10 00 00 08 F8 FF FF");
  ZrZarnComJob* reader = Reread(writer, &partner);
  ASSERT_EQ(reader->GetDataCollectionResult(client, nullptr), 0);
  EXPECT_EQ(client.ExecElement(0)->GetErrCode(), 4102);
  EXPECT_EQ(client.ExecElement(1)->GetErrCode(), 0);
  EXPECT_EQ(client.ExecElement(2)->GetErrCode(), -2040);
  delete reader;

  _ZrExecutableCollection fewer(&base, nullptr);
  Fill(fewer, {1});
  reader = Reread(writer, &partner);
  EXPECT_EQ(reader->GetDataCollectionResult(fewer, nullptr), ZR_COMM_PROTOCOL);
  delete reader;
  delete writer;
}

// The indexed reply names each entry's reference: the client finds the
// entries whatever the order; a reference it did not send is a protocol
// error.
TEST_F(CollectionCodec, AnIndexedReplyIsMatchedByReference) {
  _ZrIndexedExecutableCollection client(&base, nullptr);
  Fill(client, {4, 5});
  ZrZarnComJob* request = NewWriter(&partner);
  ASSERT_EQ(request->PutDataIndexedCollection(client, nullptr), 0);
  ZrZarnComJob* received = Reread(request, &partner);
  _ZrIndexedExecutableCollection server(&base, nullptr);
  ASSERT_EQ(received->GetDataIndexedCollection(server, nullptr), 0);
  EXPECT_EQ(server.GetNumEntries(), 2u);
  delete received;
  delete request;

  struct Case {
    std::initializer_list<uint32_t> replied;
    int read;
    int codeOf4;
    int codeOf5;
  } cases[] = {
      {{5, 4}, 0, -4108, 9003},
      {{5, 6}, ZR_COMM_PROTOCOL, 0, 9003},
  };
  for (const Case& c : cases) {
    for (uint32_t i = 0; i < client.GetCount(); ++i) client.ExecElement(i)->Reset();
    _ZrIndexedExecutableCollection answered(&base, nullptr);
    Fill(answered, c.replied);
    for (uint32_t i = 0; i < answered.GetCount(); ++i)
      answered.ExecElement(i)->SetErrCode(LowOf(answered.ExecElement(i)) == 5 ? 9003 : -4108);
    EXPECT_EQ(Reply(answered, client), c.read);
    EXPECT_EQ(client.ExecElement(0)->GetErrCode(), c.codeOf4);
    EXPECT_EQ(client.ExecElement(1)->GetErrCode(), c.codeOf5);
  }

  // The batch applied again after 5 left it and 6 joined: the reply for 4
  // and 6 reaches both entries, nothing is written into the element that
  // went.
  ASSERT_EQ(client.Delete(Ref(5), 1), 0);
  ASSERT_EQ(client.Add(Ref(6), nullptr), 0);
  for (uint32_t i = 0; i < client.GetCount(); ++i) client.ExecElement(i)->Reset();
  _ZrIndexedExecutableCollection answered(&base, nullptr);
  Fill(answered, {6, 4});
  answered.ExecElement(0)->SetErrCode(9003);
  answered.ExecElement(1)->SetErrCode(-4108);
  EXPECT_EQ(Reply(answered, client), 0);
  ASSERT_EQ(client.GetCount(), 2u);
  EXPECT_EQ(LowOf(client.ExecElement(1)), 6u);
  EXPECT_EQ(client.ExecElement(0)->GetErrCode(), -4108);
  EXPECT_EQ(client.ExecElement(1)->GetErrCode(), 9003);
}

// An object information report travels whole: the object, its clients,
// sub-objects, lock and watch entries, state and properties. A partner
// before 52 has no such report (-2516); a list count the body cannot hold
// is refused before anything is made (-2504).
TEST_F(CollectionCodec, AnObjectStateReportTravelsWhole) {
  ZrObjStateObjectInfo sent;
  sent.object = ZrOnDemand(Ref(11), &base);
  sent.clientIds = {ZrClientId(4, 9)};
  sent.clientNames = {ZrString("watcher")};
  sent.subObjects.emplace_back(Ref(12), &base);
  auto* lock = new ZrObjStateLockEntry(ZrClientId(4, 9), ZrString("watcher"), READvWRITE, 1, 7, ZrString("anna"),
                                       SHALLOW, 2);
  ASSERT_EQ(sent.lockList.Append(lock), 0);
  auto* watch = new ZrObjStateWatchEntry;
  watch->clientId = ZrClientId(5, 3);
  watch->clientName = ZrString("other");
  watch->watchMode = 0x7;
  watch->depth = DEEP;
  watch->watched = Ref(11);
  watch->key = ZrOnDemand(Ref(13), &base);
  watch->count = 1;
  ASSERT_EQ(sent.watchList.Append(watch), 0);
  sent.objectState = 3;
  sent.properties.flags = 0x2;
  ZrZarnComJob* writer = NewWriter(&partner);
  ASSERT_EQ(writer->PutDataOStat(static_cast<ZrObjectState&>(sent)), 0);
  ZrZarnComJob* reader = Reread(writer, &partner);
  ZrObjStateObjectInfo got;
  ASSERT_EQ(reader->GetDataOStat(static_cast<ZrObjectState&>(got)), 0);
  EXPECT_EQ(got.object.GetRef().id.low, 11u);
  ASSERT_EQ(got.GetClientCount(), 1u);
  EXPECT_EQ(got.clientIds[0].GetFirst(), 4u);
  EXPECT_EQ(got.clientIds[0].GetTransaction(), 9u);
  EXPECT_STREQ(got.clientNames[0].StrGet(), "watcher");
  ASSERT_EQ(got.GetSubObjectCount(), 1u);
  EXPECT_EQ(got.subObjects[0].GetRef().id.low, 12u);
  ASSERT_EQ(got.lockList.GetCount(), 1u);
  const ZrObjStateLockEntry* lockBack = got.lockList.GetLockEntry(0);
  EXPECT_EQ(lockBack->lockMode, READvWRITE);
  EXPECT_EQ(lockBack->userLock, 1);
  EXPECT_EQ(lockBack->userId, 7);
  EXPECT_STREQ(lockBack->userName.StrGet(), "anna");
  EXPECT_EQ(lockBack->depth, SHALLOW);
  EXPECT_EQ(lockBack->count, 2u);
  ASSERT_EQ(got.watchList.GetCount(), 1u);
  const ZrObjStateWatchEntry* watchBack = got.watchList.GetWatchEntry(0);
  EXPECT_EQ(watchBack->clientId.GetFirst(), 5u);
  EXPECT_EQ(watchBack->watchMode, 0x7);
  EXPECT_EQ(watchBack->depth, DEEP);
  EXPECT_EQ(watchBack->watched.id.low, 11u);
  EXPECT_EQ(watchBack->key.GetRef().id.low, 13u);
  EXPECT_EQ(got.objectState, 3);
  EXPECT_EQ(got.properties.flags, 0x2);
  delete reader;
  delete writer;

  TestPartner old(51);
  writer = NewWriter(&old);
  EXPECT_EQ(writer->PutDataOStat(static_cast<ZrObjectState&>(sent)), ZR_COMM_NO_SERVICE);
  delete writer;

  // A lock list that claims 300 entries in a body of three bytes.
  ZrZarnComJob* claims = NewReader(Bytes{0x2C, 0x01, 0x00}, &partner);
  ZrObjStateLockList locks;
  EXPECT_EQ(claims->GetDataOStat(static_cast<ZrObjectState&>(locks)), ZR_COMM_DATA_LOST);
  EXPECT_EQ(locks.GetCount(), 0u);
  delete claims;
}

// A reference the batch names twice is answered for each of its sent
// entries in their order, also when its first entry was not sent; a reply
// that answers an entry twice is a protocol error.
TEST_F(CollectionCodec, AReferenceNamedTwiceIsAnsweredForEachSentEntry) {
  struct Case {
    const char* name;
    int firstPreCode;  // the first entry's pre-call code
    std::initializer_list<int> replied;  // codes for the reference 4, in order
    bool alsoFive;                       // the client sends 5 as well
    int read;
    int codeOfFirst, codeOfSecond;
  } cases[] = {
      {"both sent", 0, {-2017, 9003}, false, 0, -2017, 9003},
      {"first not sent", -4108, {-2017}, false, 0, 0, -2017},
      {"answered twice", -4108, {-2017, -2017}, true, ZR_COMM_PROTOCOL, 0, -2017},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _ZrIndexedExecutableCollection client(&base, nullptr);
    Fill(client, {4, 4});
    if (c.alsoFive) Fill(client, {5});
    client.ExecElement(0)->SetPreErrCode(c.firstPreCode);
    _ZrIndexedExecutableCollection answered(&base, nullptr);
    for (int code : c.replied) {
      ASSERT_EQ(answered.Add(Ref(4), nullptr), 0);
      answered.ExecElement(answered.GetCount() - 1)->SetErrCode(code);
    }
    EXPECT_EQ(Reply(answered, client), c.read);
    EXPECT_EQ(client.ExecElement(0)->GetErrCode(), c.codeOfFirst);
    EXPECT_EQ(client.ExecElement(1)->GetErrCode(), c.codeOfSecond);
  }
}
