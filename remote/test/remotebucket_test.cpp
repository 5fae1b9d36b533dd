// The remote bucket against a scripted server: registration under the
// index file name before the first request, SeekGet's body toward a
// current server and toward version 9, the objects it delivers kept in the
// resource, a reply of more references than asked for, the one-way
// DeleteCRU, CreateCRU's failure, SetFilter's flag, SubRefQuery's
// write-back rule and the refusals that send nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakeserver.h"
#include "zrbucketrequests.h"
#include "zrcommerrcodes.h"
#include "zridxdesc.h"
#include "zridxstr.h"
#include "zrqbucketops.h"
#include "zrquery.h"
#include "zrremoteadmin.h"
#include "zrremotebucket.h"

using fakeserver::Request;

namespace {

const ZrRef kFirst(ZrObjId(0, 101, 0), 0, ZrClassId(120, 0));

ZrRef Ref(uint32_t low) { return ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(120, 0)); }

void PutObject(ZrZarnComJob* reply, const ZrRef& ref) {
  BufResource resource(nullptr, 0);
  std::unique_ptr<ZrPersClassBuffer> image = codectest::FilledBuffer(&resource, ref, 77);
  ZrPutDeliveredObject(reply, ref.id, static_cast<int16_t>(ref.classId.number), *image);
}

class RemoteBucketTest : public fakeserver::FakeServerTest {
 protected:
  // Registers through a 0x2001 request of its own on the communication.
  struct RegisteringConnection : QuietConnection {
    int GetRegistration(unsigned short kind, const ZrString& name, uint32_t& id) override {
      id = 0;
      ZrZarnComJob* codec = nullptr;
      int result = comm->NewJob(codec, nullptr, 0, 0);
      if (result != 0) return result;
      codec->GetJob()->SetHeader(0xAA20, 1, 0x2001);
      result = codec->PutData(&kind, kZrTypeWord, 1);
      if (result == 0) result = codec->PutData(&name, kZrTypeString, 1);
      if (result == 0) result = comm->SendJob(codec, 0);
      if (result == 0) result = comm->ReceiveReply(codec, nullptr);
      if (result == 0) result = codec->GetData(&id, kZrTypeDWord, 1);
      if (codec != nullptr) comm->FreeJob(codec);
      return result;
    }
  };

  void TearDown() override {
    delete cursor;
    cursor = nullptr;
    FakeServerTest::TearDown();
    delete bucket;
    bucket = nullptr;
    session.base.SetAdmin(nullptr);
    session.base.SetConnection(&session.base.connection);
    delete admin;
    admin = nullptr;
  }
  // The bucket (of no class: the invalid class identifier names it) on
  // the remote administration at the server version; 0x2001 answers 42.
  void Start(uint16_t version, Script answer, bool registering = false) {
    FakeServerTest::Start(version, [answer](const Request& seen, ZrZarnComJob* request, ZrZarnComJob* reply) {
      if (seen.op == 0x2001) {
        const uint32_t number = 42;
        reply->PutData(&number, kZrTypeDWord, 1);
        return 0;
      }
      return answer(seen, request, reply);
    });
    session.base.connection.comm = remote;
    admin = new ZrRemoteAdmin(&session.base, 1, remote);
    session.base.SetAdmin(admin);
    if (registering) {
      registering_.comm = remote;
      session.base.SetConnection(&registering_);
    }
    bucket = new ZrRemoteBucket(nullptr, &session.base, remote);
  }
  // A cursor the server numbered 0x55.
  ZrRemoteBucketCru* Cursor() {
    cursor = new ZrRemoteBucketCru(&session.base, bucket);
    cursor->SetRegistrationNumber(0x55);
    return cursor;
  }

  ZrRemoteAdmin* admin = nullptr;
  ZrRemoteBucket* bucket = nullptr;
  ZrRemoteBucketCru* cursor = nullptr;

 private:
  RegisteringConnection registering_;
};

}  // namespace

TEST_F(RemoteBucketTest, TheFirstSeekGetRegistersTheBucketAndDeliveredObjectsStayInTheResource) {
  Start(
      0x956,
      [](const Request& seen, ZrZarnComJob*, ZrZarnComJob* reply) {
        if (seen.op != zrbucketop::kSeekGet) return -2999;
        const ZrRef refs[2] = {Ref(101), Ref(102)};
        ZrPutRefCountReply(reply, 0x956, 2, refs);
        PutObject(reply, refs[0]);
        PutObject(reply, refs[1]);
        return 0;
      },
      true);
  EXPECT_EQ("65535.idx", std::string(bucket->GetIndexFileName().StrGet()));
  uint16_t count = 20;
  std::vector<ZrRef> refs(20);
  const ZrLockSpec lock(READvWRITE, FLAT);
  ASSERT_EQ(0, bucket->SeekGet(Cursor(), 3, 1, 0x0102, &count, refs.data(), &lock, nullptr, nullptr, nullptr,
                               nullptr));
  EXPECT_EQ(2, count);
  EXPECT_EQ(102u, refs[1].id.low);
  const std::vector<Request> seen = Received();
  ASSERT_EQ(2u, seen.size());
  // 0x2001: kind 0xAA40 and the index file name.
  EXPECT_EQ(0x2001, seen[0].op);
  codectest::TestPartner partner(0x956);
  std::unique_ptr<ZrZarnComJob> registration(codectest::NewReader(seen[0].body, &partner));
  uint16_t kind = 0;
  ZrString name;
  ASSERT_EQ(0, registration->GetData(&kind, kZrTypeWord, 1));
  ASSERT_EQ(0, registration->GetData(&name, kZrTypeString, 1));
  EXPECT_EQ(0xAA40, kind);
  EXPECT_STREQ("65535.idx", name.StrGet());
  // The SeekGet carries the number returned: cursor, offset, mode as word,
  // count, the lock/watch pairs and the option.
  EXPECT_EQ(zrbucketop::kSeekGet, seen[1].op);
  EXPECT_EQ(0xAA40, seen[1].kind);
  EXPECT_EQ(42u, seen[1].objRid);
  std::unique_ptr<ZrZarnComJob> body(codectest::NewReader(seen[1].body, &partner));
  ZrSeekGetRequest read;
  ASSERT_EQ(0, ZrGetSeekGet(body.get(), 0x956, read));
  EXPECT_EQ(0x55u, read.cursor);
  EXPECT_EQ(3, read.offset);
  EXPECT_EQ(20, read.count);
  ASSERT_NE(nullptr, read.first.lock);
  EXPECT_EQ(READvWRITE, read.first.lock->GetMode());
  EXPECT_EQ(0x0102, read.option);
  EXPECT_EQ(0u, body->GetJob()->length);
  // The delivered objects are held in the resource: they load from there.
  for (const ZrRef& ref : {Ref(101), Ref(102)}) {
    unsigned short exists = 0;
    ZrObjId id = ref.id;
    ZrBufInfo* info = session.resource->RegisterBuffer(id, exists, 0, 0, -1);
    EXPECT_EQ(1, exists) << ref.id.low;
    session.resource->ReleaseBuffer(info);
  }
  // The bucket keeps its number: no second registration.
  count = 1;
  bucket->SeekGet(cursor, 0, 1, 0, &count, refs.data(), nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(1, Sent(0xAA20, 0x2001));
}

TEST_F(RemoteBucketTest, SeekGetTowardVersion9SendsAnEnumAndNoCount) {
  Start(9, [](const Request&, ZrZarnComJob*, ZrZarnComJob* reply) {
    const ZrRef one = Ref(101);
    ZrPutRefCountReply(reply, 9, 1, &one);
    return 0;
  });
  uint16_t count = 5;
  ZrRef refs[5];
  ASSERT_EQ(0, bucket->SeekGet(Cursor(), -2, 1, 0x0102, &count, refs, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, count);
  EXPECT_EQ(101u, refs[0].id.low);
  ASSERT_EQ(1u, Received().size());
  EXPECT_EQ("55 00 00 00 FE FF FF FF 01 00 00 00 00", codectest::Hex(Received()[0].body));
}

TEST_F(RemoteBucketTest, AReplyOfMoreReferencesThanAskedIsRefused) {
  Start(0x956, [](const Request&, ZrZarnComJob*, ZrZarnComJob* reply) {
    std::vector<ZrRef> refs;
    for (uint32_t i = 0; i < 10; ++i) refs.push_back(Ref(200 + i));
    ZrPutRefCountReply(reply, 0x956, 10, refs.data());
    return 0;
  });
  const ZrRef sentinel = Ref(0xDEAD);
  std::vector<ZrRef> room(6, sentinel);
  uint16_t count = 5;
  EXPECT_EQ(ZR_COMM_PROTOCOL,
            bucket->SeekGet(Cursor(), 0, 0, 0, &count, room.data(), nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, count);
  for (const ZrRef& ref : room) EXPECT_EQ(0xDEADu, ref.id.low);
}

TEST_F(RemoteBucketTest, CursorsAreMadeAndDeletedOverTheWire) {
  int createAnswer = 0;
  Start(0x956, [&createAnswer](const Request& seen, ZrZarnComJob*, ZrZarnComJob* reply) {
    if (seen.op == zrbucketop::kCreateCru) {
      const uint32_t number = createAnswer == 0 ? 0x66 : 0;
      reply->PutData(&number, kZrTypeDWord, 1);
      return createAnswer;
    }
    if (seen.op == zrbucketop::kDeleteCru) return fakeserver::kNoReply;
    return 0;
  });
  int error = 1;
  ZrBucketCru* made = bucket->CreateCursor(nullptr, &error, 0);
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(0, error);
  EXPECT_EQ(0x66u, made->GetRegistrationNumber());
  ASSERT_NE(nullptr, made->cast2ZrRemoteBucketCru());
  EXPECT_EQ(0, made->cast2ZrRemoteBucketCru()->IsFilter());
  // A refused creation leaves no cursor.
  createAnswer = -2039;
  EXPECT_EQ(nullptr, bucket->CreateCursor(nullptr, &error, 0));
  EXPECT_EQ(-2039, error);
  // Between current peers the delete is one-way: the call returns without
  // a reply and the cursor object is gone.
  EXPECT_EQ(0, bucket->DeleteCursor(made));
  EXPECT_EQ(1, Sent(0xAA40, zrbucketop::kDeleteCru));
  // A cursor without a number sends nothing, and the cursor operations
  // answer -2005 at once (Query and SetFilter 0).
  ZrRemoteBucketCru unnumbered(&session.base, bucket);
  ZrRef ref;
  uint16_t count = 1;
  EXPECT_EQ(-2005, bucket->SeekRd(&unnumbered, 0, 0, ref, nullptr, nullptr, 0, 0));
  EXPECT_EQ(-2005, bucket->SeekGet(&unnumbered, 0, 0, 0, &count, &ref, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, bucket->SetFilter(&unnumbered, ZrClassId(), nullptr, ZrClassId(), 0));
  EXPECT_EQ(ZR_COMM_NOT_IMPLEMENTED, bucket->CopyCursor(&unnumbered, made == nullptr ? nullptr : &unnumbered));
  EXPECT_EQ(2, Sent(0xAA40, zrbucketop::kCreateCru));
  for (uint16_t op : {zrbucketop::kSeekRd, zrbucketop::kSeekGet, zrbucketop::kSetFilter}) EXPECT_EQ(0, Sent(0xAA40, op));
}

// Requests made for a transaction resource that is not the current one name
// its server transaction (7), not the current one's (42): a count, an index
// entry's insert and delete and a reference's refresh for it, the creation
// of a cursor for it and every request on that cursor, its delete included; the objects a SeekGet delivers on that cursor stay in
// the cursor's resource. A cursor made without a resource, or for a
// resource of another base, goes in the current one.
TEST_F(RemoteBucketTest, RequestsForAResourceNameItsServerTransaction) {
  uint32_t numbered = 0x60;
  Start(0x956, [&numbered](const Request& seen, ZrZarnComJob*, ZrZarnComJob* reply) {
    if (seen.op == zrbucketop::kCreateCru) {
      const uint32_t number = ++numbered;
      reply->PutData(&number, kZrTypeDWord, 1);
      return 0;
    }
    if (seen.op == zrbucketop::kGetNum) {
      const uint32_t count = 5;
      reply->PutData(&count, kZrTypeDWord, 1);
      return 0;
    }
    if (seen.op == zrbucketop::kSeekGet) {
      const ZrRef refs[1] = {Ref(101)};
      ZrPutRefCountReply(reply, 0x956, 1, refs);
      PutObject(reply, refs[0]);
      return 0;
    }
    if (seen.op == zrbucketop::kDeleteCru) return fakeserver::kNoReply;
    return -2003;  // only the header matters
  });
  session.resource->SetServerTransactionId(42);
  // The other base outlives the transaction that holds its resource.
  RemoteBase elsewhere;
  OtherTransaction other(&session.base, 7), foreign(&elsewhere, 9);
  BufResource* otherResource = other.resource;
  BufResource* foreignResource = foreign.resource;
  ZrBucketCru* theirs = nullptr;
  ZrBucketCru* current = nullptr;
  ZrBucketCru* abroad = nullptr;
  int error = 0;
  auto seekRd = [&](ZrBucketCru* on) {
    ZrRef ref;
    return bucket->SeekRd(on, 0, 1, ref, nullptr, nullptr, 0, 0);
  };
  auto seekGet = [&](ZrBucketCru* on) {
    ZrRef refs[1];
    uint16_t count = 1;
    return bucket->SeekGet(on, 0, 1, 0, &count, refs, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  // The refusal the script gives the requests it does not answer: 0.
  auto refused = [](int result) { return result == -2003 ? 0 : -1; };
  unsigned char keyBytes[4] = {1, 2, 3, 4};
  ZrMultipleIndexDataStream key(1);
  ASSERT_EQ(key.Append(keyBytes, sizeof keyBytes), 0);
  ZrSecRef secRef;
  ZrRef refreshed = kFirst;
  // A cursor made: the creation's result, else -1.
  auto made = [&](ZrBucketCru*& into, ZrTransactionResource* resource) {
    into = bucket->CreateCursor(resource, &error, 0);
    return into != nullptr ? error : -1;
  };
  SendAndCheckHeaders({
      {"count other", [&] { return bucket->GetNum(otherResource, &error, -2) == 5 ? error : -1; },
       zrbucketop::kGetNum, 7},
      {"count without a resource", [&] { return bucket->GetNum(nullptr, &error, -2) == 5 ? error : -1; },
       zrbucketop::kGetNum, 42},
      {"insert entry other", [&] { return refused(bucket->InsertIndex(otherResource, 1, &key, secRef)); },
       zrbucketop::kInsertIndex, 7},
      {"delete entry other", [&] { return refused(bucket->DeleteIndex(otherResource, 1, &key, secRef)); },
       zrbucketop::kDeleteIndex, 7},
      {"insert entry without a resource", [&] { return refused(bucket->InsertIndex(nullptr, 1, &key, secRef)); },
       zrbucketop::kInsertIndex, 42},
      {"refresh other", [&] { return refused(bucket->RefreshObjRef(otherResource, refreshed)); },
       zrbucketop::kRefreshRef, 7},
      {"create other", [&] { return made(theirs, otherResource); }, zrbucketop::kCreateCru, 7},
      {"seek other", [&] { return refused(seekRd(theirs)); }, zrbucketop::kSeekRd, 7},
      {"seek-get other", [&] { return seekGet(theirs); }, zrbucketop::kSeekGet, 7},
      {"filter other",
       [&] { return refused(bucket->SetFilter(theirs, ZrClassId(), nullptr, ZrClassId(), 0)); },
       zrbucketop::kSetFilter, 7},
      {"create current", [&] { return made(current, nullptr); }, zrbucketop::kCreateCru, 42},
      {"seek current", [&] { return refused(seekRd(current)); }, zrbucketop::kSeekRd, 42},
      {"create foreign", [&] { return made(abroad, foreignResource); }, zrbucketop::kCreateCru, 42},
      {"seek foreign", [&] { return refused(seekRd(abroad)); }, zrbucketop::kSeekRd, 42},
      {"delete other", [&] { return bucket->DeleteCursor(theirs); }, zrbucketop::kDeleteCru, 7},
      {"delete current", [&] { return bucket->DeleteCursor(current); }, zrbucketop::kDeleteCru, 42},
      {"delete foreign", [&] { return bucket->DeleteCursor(abroad); }, zrbucketop::kDeleteCru, 42},
  }, true);
  // The delivered object is held in the cursor's resource only.
  for (BufResource* resource : {otherResource, session.resource}) {
    unsigned short exists = 0;
    ZrObjId id = Ref(101).id;
    ZrBufInfo* info = resource->RegisterBuffer(id, exists, 0, 0, -1);
    EXPECT_EQ(exists, resource == otherResource ? 1 : 0);
    resource->ReleaseBuffer(info);
  }
}

TEST_F(RemoteBucketTest, SetFilterWithoutAQuerySendsAnEmptyListAndClearsTheFlag) {
  Start(0x956, [](const Request&, ZrZarnComJob*, ZrZarnComJob*) { return 0; });
  ZrRemoteBucketCru* filtered = Cursor();
  ZrQuery query(ZrPrefixQuery, 0x21);
  ASSERT_EQ(0, query.SetConstant(1));
  ASSERT_EQ(0, bucket->SetFilter(filtered, ZrClassId(120, 0), &query, ZrClassId(120, 0), 1));
  EXPECT_EQ(1, filtered->IsFilter());
  ASSERT_EQ(0, bucket->SetFilter(filtered, ZrClassId(120, 0), nullptr, ZrClassId(120, 0), 1));
  EXPECT_EQ(0, filtered->IsFilter());
  ASSERT_EQ(2u, Received().size());
  const std::string body = codectest::Hex(Received()[1].body);
  // cursor, two class ids, the pending rate, the word, then the dword 0.
  EXPECT_EQ("55 00 00 00 78 00 00 00 78 00 00 00 00 00 00 00 01 00 00 00 00 00", body);
}

TEST_F(RemoteBucketTest, SubRefQueryWithoutWriteBackRemovesDroppedEntries) {
  Start(0x956, [](const Request&, ZrZarnComJob*, ZrZarnComJob* reply) {
    // Three entries: the first dropped, the second with a new reference,
    // the third kept.
    const uint32_t count = 3;
    reply->PutData(&count, kZrTypeDWord, 1);
    ZrQRefReplyEntry dropped;
    dropped.flags = ZR_QREF_DROPPED;
    ZrQRefReplyEntry moved;
    moved.flags = ZR_QREF_NEW_REF;
    moved.ref = Ref(900);
    ZrQRefReplyEntry kept;
    kept.flags = 0x1;
    ZrPutQRefReplyEntry(reply, dropped);
    ZrPutQRefReplyEntry(reply, moved);
    ZrPutQRefReplyEntry(reply, kept);
    return 0;
  });
  ZrQRefList list(3);
  for (uint32_t low : {1u, 2u, 3u}) {
    ZrQRef entry;
    entry.ref = Ref(low);
    ASSERT_EQ(0, list.Append(entry));
  }
  ZrQuery query(ZrPrefixQuery, 0x21);
  ASSERT_EQ(0, query.SetConstant(1));
  const ZrClassId classId(120, 0);
  ASSERT_EQ(0, bucket->SubRefQuery(&list, &classId, &query, nullptr, nullptr, nullptr, nullptr, 0, 1, 2));
  // The first entry went; the reply's second entry applied to the entry
  // that moved into its place, without write-back its reference stays.
  ASSERT_EQ(2, list.GetNum());
  ZrQRef entry;
  ASSERT_EQ(0, list.Get(entry, 0, 0));
  EXPECT_EQ(2u, entry.ref.id.low);
  ASSERT_EQ(0, list.Get(entry, 1, 0));
  EXPECT_EQ(3u, entry.ref.id.low);
  // The request: class id, rate, pair, the two shorts, the entries' refs,
  // the query list.
  ASSERT_EQ(1u, Received().size());
  codectest::TestPartner partner(0x956);
  std::unique_ptr<ZrZarnComJob> body(codectest::NewReader(Received()[0].body, &partner));
  ZrSubRefQueryRequest read;
  ASSERT_EQ(0, ZrGetSubRefQuery(body.get(), read, nullptr, nullptr));
  EXPECT_EQ(1, read.from);
  EXPECT_EQ(2, read.to);
  ASSERT_EQ(3u, read.refs.size());
  EXPECT_EQ(3u, read.refs[2].id.low);
  EXPECT_EQ(1u, read.read.Count());
}

TEST_F(RemoteBucketTest, OlderServersGetNoRequestTheyCannotServe) {
  Start(0x00A, [](const Request&, ZrZarnComJob*, ZrZarnComJob*) { return 0; });
  ZrRemoteBucketCru* numbered = Cursor();
  short count = 1;
  ZrRef ref;
  EXPECT_EQ(ZR_COMM_VERSION, bucket->SearchGet(numbered, 0, nullptr, 0, &count, 0, &ref, nullptr, nullptr));
  EXPECT_EQ(ZR_COMM_VERSION, bucket->SelectRange(numbered, ZrClassId(), nullptr, nullptr, 0, 0, 1));
  ZrSearchCriteria group;
  EXPECT_EQ(ZR_COMM_VERSION, bucket->Lookup(numbered, 0, &group, 1, &ref));
  EXPECT_EQ(ZR_COMM_NO_SERVICE, bucket->SetFilter(numbered, ZrClassId(), nullptr, ZrClassId(), 0));
  EXPECT_EQ(ZR_COMM_NO_SERVICE, bucket->CheckOutObject(ref, nullptr, ZrString("space")));
  EXPECT_EQ(ZR_COMM_NO_SERVICE, bucket->UnCheck(nullptr, nullptr, nullptr));
  ZrSecRef secRef;
  EXPECT_EQ(ZR_COMM_PROTOCOL, bucket->InsertIndex(nullptr, 1, nullptr, secRef));
  EXPECT_EQ(ZR_COMM_PROTOCOL, bucket->DeleteIndex(nullptr, 1, nullptr, secRef));
  EXPECT_EQ(0u, Received().size());
}
