// The body codec's reference collections: the request form (a count and
// the references sent, entries refused before the call left out), the
// reply's result codes going back to the entries that were sent, and the
// indexed reply found entry by entry through its references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codectest.h"
#include "trfixture.h"
#include "zrcommerrcodes.h"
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
    ZrZarnComJob* writer = NewWriter(&partner);
    ASSERT_EQ(writer->PutDataIndexedCollectionResult(answered, nullptr), 0);
    ZrZarnComJob* reader = Reread(writer, &partner);
    EXPECT_EQ(reader->GetDataIndexedCollectionResult(client, nullptr), c.read);
    EXPECT_EQ(client.ExecElement(0)->GetErrCode(), c.codeOf4);
    EXPECT_EQ(client.ExecElement(1)->GetErrCode(), c.codeOf5);
    delete reader;
    delete writer;
  }
}
