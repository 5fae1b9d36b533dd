// The remote administration object against a scripted server: stores and
// deletes sent at once or held by the client transaction manager, loads
// from the server or from the buffer, preloaded objects kept in the object
// cache, the kind checks of Open, releases sent or collected into one
// AdminSync, the login, and the operations that a remote database refuses
// without a request.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakeserver.h"
#include "zrbaseloc.h"
#include "zrbufcoll.h"
#include "zrcommtransmgr.h"
#include "zrdbidxlist.h"
#include "zrfileinfo.h"
#include "zrobjstate.h"
#include "zrrepldesc.h"
#include "zrobjspace.h"
#include "zrremoteadmin.h"
#include "zrreptrares.h"
#include "zrtempsurrs.h"
#include "zrtls.h"
#include "zrupdatelog.h"

namespace {

using fakeserver::Request;

const ZrRef kObject(ZrObjId(0, 101, 0), 0, ZrClassId(120, 0));
const ZrRef kOther(ZrObjId(0, 102, 0), 0, ZrClassId(120, 0));

// Reads the values of a body in order; the first failure stays.
struct Reader {
  explicit Reader(ZrZarnComJob* codec) : codec(codec) {}
  template <typename T>
  T Value(char type) {
    T value{};
    if (result == 0) result = codec->GetData(&value, type, 1);
    return value;
  }
  ZrRef Ref() { return Value<ZrRef>(kZrTypeRef); }
  ZrZarnComJob* codec;
  int result = 0;
};

// An object of a Get reply: its identifier (a further object only), class
// number and image.
void PutObject(ZrZarnComJob* reply, const ZrRef& ref, bool further) {
  BufResource resource(nullptr, 0);
  std::unique_ptr<ZrPersClassBuffer> image = codectest::FilledBuffer(&resource, ref, 77);
  if (further) reply->PutData(&ref.id, kZrTypeObjId, 1);
  const int16_t classNumber = static_cast<int16_t>(ref.classId.number);
  reply->PutData(&classNumber, kZrTypeShort, 1);
  reply->PutDataBuf(*image);
}

class RemoteAdminTest : public fakeserver::FakeServerTest {
 protected:
  void TearDown() override {
    if (ZrCommTransMgr* manager = Manager()) {
      while (manager->GetLevel() > 0) manager->Abort(session.resource, 0, 1);
    }
    FakeServerTest::TearDown();
    session.base.SetAdmin(nullptr);
    delete admin;
    admin = nullptr;
  }
  // The administration object of the remote base at the server version.
  void Start(uint16_t version, Script answer) {
    FakeServerTest::Start(version, std::move(answer));
    session.base.connection.comm = remote;
    admin = new ZrRemoteAdmin(&session.base, 1, remote);
    session.base.SetAdmin(admin);
  }
  ZrCommTransMgr* Manager() { return dynamic_cast<ZrCommTransMgr*>(session.resource->InternalTransaction()); }
  int Begin() { return Manager()->Begin(session.resource, 0, 1); }
  int Commit() { return Manager()->Commit(session.resource, 0, 1); }
  int Store(const ZrRef& given, uint16_t word, ZrRef* out = nullptr) {
    std::unique_ptr<ZrPersClassBuffer> buffer = session.Filled(given, word);
    ZrRef ref = given;
    ZrBucket* bucket = nullptr;
    const int result = admin->Store(buffer.get(), ref, nullptr, nullptr, bucket);
    if (out != nullptr) *out = ref;
    return result;
  }
  int Delete(const ZrRef& given) {
    ZrRef ref = given;
    ZrBucket* bucket = nullptr;
    return admin->Delete(ref, DEEP, nullptr, nullptr, 5, bucket);
  }
  // Answers every changing request with the stamp and an empty error-details
  // block; a Store with the reference it read, its class number set to 121.
  static int ChangeReplies(uint16_t version, const Request& seen, ZrZarnComJob* request, ZrZarnComJob* reply) {
    ZrLastChange stamp;
    stamp.logNumber = 31;
    if (seen.op == zradminop::kStore) {
      ZrRef ref = Reader(request).Ref();
      ref.classId = ZrClassId(121, 0);
      ZrPutStoreReply(reply, version, ref, stamp);
    } else if (seen.op == zrtrans::kCStore) {
      // The reference of the last store read.
      Reader read(request);
      read.Value<uint32_t>(kZrTypeDWord);
      const uint32_t count = read.Value<uint32_t>(kZrTypeDWord);
      ZrRef last;
      for (uint32_t i = 0; read.result == 0 && i < count; ++i) {
        last = read.Ref();
        ZrObjId id;
        std::vector<unsigned char> image;
        if (read.result == 0) read.result = fakeserver::ReadBuffer(request, version, id, image);
      }
      ZrPutStoreReply(reply, version, last, stamp);
    } else {
      ZrPutChangeReplyEnd(reply, version, stamp);
    }
    return 0;
  }

  // A base of the kind a test gives.
  struct KindBase : RemoteBase {
    unsigned short IsDictionary() override { return dictionary || master; }
    unsigned short IsMasterDict() override { return master; }
    bool dictionary = false;
    bool master = false;
  };

  ZrRemoteAdmin* admin = nullptr;
};

TEST_F(RemoteAdminTest, AStoreOutsideATransactionGoesAtOnceAndTakesTheReplysReference) {
  Start(0x956, [](const Request& seen, ZrZarnComJob* request, ZrZarnComJob* reply) {
    return ChangeReplies(0x956, seen, request, reply);
  });
  ZrRef stored;
  EXPECT_EQ(Store(kObject, 7, &stored), 0);
  EXPECT_EQ(stored.classId.number, 121);
  ASSERT_EQ(Received().size(), 1u);
  EXPECT_EQ(Received()[0].op, 0x3081);
  EXPECT_EQ(Received()[0].kind, 0xAA30);
  EXPECT_EQ(Received()[0].objRid, 7u);
  EXPECT_EQ(admin->GetAdminStampDataPtr()->word1, 31u);
  EXPECT_EQ(Sent(0xAA30, 0x3081), 1);
  // At level 1 with nothing held a store still goes at once.
  Begin();
  EXPECT_EQ(Store(kOther, 8), 0);
  EXPECT_EQ(Sent(0xAA30, 0x3081), 2);
  EXPECT_EQ(Commit(), 0);
  EXPECT_EQ(Sent(0xAA30, 0x3084), 0);
}

// A refused store still carries the reference as sent, the stamp and the
// error details: the store answers the refusal with the caller's reference.
TEST_F(RemoteAdminTest, AStoreRefusedByTheServerAnswersItsCode) {
  Start(0x956, [](const Request& seen, ZrZarnComJob* request, ZrZarnComJob* reply) {
    ChangeReplies(0x956, seen, request, reply);
    return -4004;
  });
  ZrRef stored;
  EXPECT_EQ(Store(kObject, 7, &stored), -4004);
  EXPECT_TRUE(stored == kObject);
  EXPECT_EQ(Sent(0xAA30, 0x3081), 1);
}

TEST_F(RemoteAdminTest, StoresAndDeletesAtDepthTwoWaitForTheOutermostCommit) {
  Start(0x956, [](const Request& seen, ZrZarnComJob* request, ZrZarnComJob* reply) {
    return ChangeReplies(0x956, seen, request, reply);
  });
  Begin();
  Begin();
  EXPECT_EQ(Store(kObject, 1), 0);
  EXPECT_EQ(Received().size(), 0u);
  // A delete after a held store is refused and nothing is held for it.
  EXPECT_EQ(Delete(kOther), -2998);
  EXPECT_EQ(Manager()->HeldDeletes(), 0u);
  EXPECT_EQ(Commit(), 1);
  EXPECT_EQ(Received().size(), 0u);
  // At depth 1 after the held store: one CStore with both.
  EXPECT_EQ(Store(kOther, 2), 0);
  EXPECT_EQ(Sent(0xAA30, 0x3082), 1);
  EXPECT_EQ(Sent(0xAA30, 0x3081), 0);
  EXPECT_EQ(Manager()->HeldStores(), 0u);
  EXPECT_EQ(Commit(), 0);
  EXPECT_EQ(Sent(0xAA30, 0x3084), 0);
  // A delete at depth 2 is held and goes with Transmit Collection.
  Begin();
  Begin();
  EXPECT_EQ(Delete(kObject), 0);
  EXPECT_EQ(Manager()->HeldDeletes(), 1u);
  EXPECT_EQ(Commit(), 1);
  EXPECT_EQ(Commit(), 0);
  EXPECT_EQ(Sent(0xAA30, 0x3084), 1);
  EXPECT_EQ(Sent(0xAA30, 0x3083), 0);
}

TEST_F(RemoteAdminTest, ADeleteOutsideATransactionGoesAtOnce) {
  Start(0x956, [](const Request& seen, ZrZarnComJob* request, ZrZarnComJob* reply) {
    Reader read(request);
    EXPECT_TRUE(read.Ref() == kObject);
    ZrDepthMode depth = FLAT;
    if (read.result == 0) read.result = request->GetData(depth);
    EXPECT_EQ(depth, DEEP);
    ZrLockSpec* lock = nullptr;
    ZrWatchSpec* watch = nullptr;
    if (read.result == 0) read.result = request->GetData(lock, watch);
    EXPECT_EQ(read.Value<uint16_t>(kZrTypeWord), 5);
    EXPECT_EQ(read.result, 0);
    return ChangeReplies(0x956, seen, request, reply);
  });
  EXPECT_EQ(Delete(kObject), 0);
  EXPECT_EQ(Sent(0xAA30, 0x3083), 1);
  EXPECT_EQ(admin->GetAdminStampDataPtr()->word1, 31u);
}

TEST_F(RemoteAdminTest, ACStoreReplyWithAnotherReferenceFailsTheStore) {
  Start(0x956, [](const Request&, ZrZarnComJob*, ZrZarnComJob* reply) {
    ZrPutStoreReply(reply, 0x956, kOther, ZrLastChange());
    return 0;
  });
  Begin();
  Begin();
  EXPECT_EQ(Store(kObject, 1), 0);
  EXPECT_EQ(Commit(), 1);
  ZrRef stored;
  EXPECT_EQ(Store(kObject, 2, &stored), -2503);
  EXPECT_TRUE(stored == kObject);
  EXPECT_EQ(Sent(0xAA30, 0x3082), 1);
}

TEST_F(RemoteAdminTest, GetReadsTheObjectAndKeepsPreloadedObjectsInTheCache) {
  Start(0x956, [](const Request&, ZrZarnComJob* request, ZrZarnComJob* reply) {
    ZrGetRequestRead body;
    EXPECT_EQ(ZrGetGetRequest(request, 0x956, body), 0);
    EXPECT_EQ(body.flags, 0u);
    EXPECT_TRUE(body.ref == kObject);
    EXPECT_EQ(body.further.size(), 1u);
    ZrPutGetReplyHead(reply, 0x956, body.ref, body.further, {0});
    // The object and one further object.
    PutObject(reply, kObject, false);
    PutObject(reply, kOther, true);
    return 0;
  });
  ZrPersClassBuffer* buffer = nullptr;
  ZrRef ref = kObject;
  ZrRef further[1] = {kOther};
  int results[1] = {-1};
  ZrBucket* bucket = nullptr;
  EXPECT_EQ(admin->Get(buffer, ref, nullptr, nullptr, 1, 0, nullptr, 1, further, results, nullptr, nullptr, 0,
                       bucket),
            0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(Sent(0xAA30, 0x3080), 1);
  ZrRecordHeader header;
  buffer->ReadHeader(header);
  EXPECT_TRUE(header.GetRef() == kObject);
  // The preloaded object's buffer info is held: it is still registered.
  unsigned short exists = 0;
  ZrObjId id = kOther.id;
  ZrBufInfo* info = session.resource->RegisterBuffer(id, exists, 0, 0, -1);
  EXPECT_EQ(exists, 1);
  session.resource->ReleaseBuffer(info);
  // With the second argument set, no lock and no watch, the buffer answers.
  EXPECT_EQ(admin->Get(buffer, ref, nullptr, nullptr, 1, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                       bucket),
            0);
  EXPECT_EQ(Sent(0xAA30, 0x3080), 1);
  delete buffer;
}

// A load registers its buffer with the resource once, whatever the
// resource holds for the object: nothing (a new buffer, filled from the
// server), a buffer with the object (it answers without a request), or an
// empty buffer (no valid header: the server is asked).
TEST_F(RemoteAdminTest, AGetRegistersItsBufferOnceAndAsksTheServerUnlessTheObjectIsHeld) {
  Start(0x956, [](const Request&, ZrZarnComJob* request, ZrZarnComJob* reply) {
    ZrGetRequestRead body;
    ZrGetGetRequest(request, 0x956, body);
    ZrPutGetReplyHead(reply, 0x956, body.ref, {}, {});
    PutObject(reply, kObject, false);
    return 0;
  });
  enum Held { kNothing, kFilled, kEmpty };
  const struct {
    const char* what;
    Held held;
    int requests;
  } cases[] = {{"nothing held", kNothing, 1}, {"the object held", kFilled, 0}, {"an empty buffer held", kEmpty, 1}};
  ZrBucket* bucket = nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZrPersClassBuffer* kept = nullptr;
    ZrBufInfo* empty = nullptr;
    ZrRef ref = kObject;
    if (c.held == kFilled) {
      ASSERT_EQ(admin->Get(kept, ref, nullptr, nullptr, 1, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                           bucket),
                0);
    }
    unsigned short exists = 0;
    ZrObjId id = kObject.id;
    if (c.held == kEmpty) empty = session.resource->RegisterBuffer(id, exists, 0, ZR_BUFREG_NEW, -1);
    const int sent = Sent(0xAA30, 0x3080);
    const int registered = session.resource->registrations;
    ZrPersClassBuffer* buffer = nullptr;
    EXPECT_EQ(admin->Get(buffer, ref, nullptr, nullptr, 1, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                         bucket),
              0);
    EXPECT_EQ(session.resource->registrations - registered, 1);
    EXPECT_EQ(Sent(0xAA30, 0x3080) - sent, c.requests);
    ASSERT_NE(buffer, nullptr);
    ZrRecordHeader header;
    buffer->ReadHeader(header);
    EXPECT_TRUE(header.GetRef() == kObject);
    delete buffer;
    delete kept;
    if (empty != nullptr) session.resource->ReleaseBuffer(empty);
  }
}

TEST_F(RemoteAdminTest, AGetWhoseRecordNamesAnotherObjectIsARecycledRecord) {
  Start(0x956, [](const Request&, ZrZarnComJob* request, ZrZarnComJob* reply) {
    ZrGetRequestRead body;
    ZrGetGetRequest(request, 0x956, body);
    ZrPutGetReplyHead(reply, 0x956, body.ref, {}, {});
    PutObject(reply, kOther, false);
    return 0;
  });
  ZrPersClassBuffer* buffer = nullptr;
  ZrRef ref = kObject;
  ZrBucket* bucket = nullptr;
  EXPECT_EQ(admin->Get(buffer, ref, nullptr, nullptr, 1, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                       bucket),
            session.base.MapOperationalErrorCodes(-2018));
  delete buffer;
}

// Requests made for a transaction resource that is not the current one name
// that resource's server transaction (7), not the current one's (42): a
// load or a store through a buffer of the resource, a forget, the releases
// collected in its list and an access pattern for it. Without a resource,
// and for a resource of another base, the current one's goes.
TEST_F(RemoteAdminTest, RequestsForAResourceNameItsServerTransaction) {
  Start(0x956, [](const Request& seen, ZrZarnComJob* request, ZrZarnComJob* reply) {
    // Forgets and an all-forget sync are not answered.
    if (seen.op == zradminop::kForget || seen.op == zradminop::kSync) return fakeserver::kNoReply;
    if (seen.op == zradminop::kActivateAccessPattern) {
      const uint16_t id = 3;
      reply->PutData(&id, kZrTypeWord, 1);
      return 0;
    }
    if (seen.op != zradminop::kGet) return ChangeReplies(0x956, seen, request, reply);
    ZrGetRequestRead body;
    ZrGetGetRequest(request, 0x956, body);
    ZrPutGetReplyHead(reply, 0x956, body.ref, {}, {});
    PutObject(reply, body.ref, false);
    return 0;
  });
  session.resource->SetServerTransactionId(42);
  // The other base outlives the transaction that holds its resource.
  RemoteBase elsewhere;
  OtherTransaction other(&session.base, 7), foreign(&elsewhere, 9);
  BufResource* otherResource = other.resource;
  BufResource* foreignResource = foreign.resource;
  // Each load asks for an object of its own: none is in a cache yet.
  uint32_t loaded = 300;
  auto get = [&](ZrTransactionResource* resource) {
    ZrPersClassBuffer* buffer = resource != nullptr ? new ZrPersClassBuffer(resource, DEEP) : nullptr;
    ZrRef ref(ZrObjId(0, ++loaded, 0), 0, ZrClassId(120, 0));
    ZrBucket* bucket = nullptr;
    const int result = admin->Get(buffer, ref, nullptr, nullptr, 1, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                  nullptr, 0, bucket);
    delete buffer;
    return result;
  };
  auto store = [&](ZrTransactionResource* resource) {
    std::unique_ptr<ZrPersClassBuffer> buffer = codectest::FilledBuffer(resource, kObject, 5);
    ZrRef ref = kObject;
    ZrBucket* bucket = nullptr;
    return admin->Store(buffer.get(), ref, nullptr, nullptr, bucket);
  };
  auto forget = [&](ZrTransactionResource* resource) {
    ZrRef ref = kObject;
    return admin->ReallyForget(resource, ref, nullptr, nullptr, nullptr);
  };
  auto sync = [&](ZrTransactionResource* resource) {
    ZrCollectList list(resource, 0);
    CLEnt entry{};
    entry.reference = kObject;
    entry.kind = 1;
    const int appended = list.AppendEntry(entry);
    return appended != 0 ? appended : admin->Sync(&list);
  };
  auto pattern = [&](ZrTransactionResource* resource) {
    return admin->ActivateAccessPattern(resource, ZrString("pattern"));
  };
  SendAndCheckHeaders({
      {"get other", [&] { return get(otherResource); }, zradminop::kGet, 7},
      {"get current", [&] { return get(session.resource); }, zradminop::kGet, 42},
      {"get without a buffer", [&] { return get(nullptr); }, zradminop::kGet, 42},
      {"get foreign", [&] { return get(foreignResource); }, zradminop::kGet, 42},
      {"store other", [&] { return store(otherResource); }, zradminop::kStore, 7},
      {"store current", [&] { return store(session.resource); }, zradminop::kStore, 42},
      {"forget other", [&] { return forget(otherResource); }, zradminop::kForget, 7},
      {"forget without a resource", [&] { return forget(nullptr); }, zradminop::kForget, 42},
      {"sync other", [&] { return sync(otherResource); }, zradminop::kSync, 7},
      {"sync current", [&] { return sync(session.resource); }, zradminop::kSync, 42},
      {"pattern other", [&] { return pattern(otherResource); }, zradminop::kActivateAccessPattern, 7},
      {"pattern foreign", [&] { return pattern(foreignResource); }, zradminop::kActivateAccessPattern, 42},
  }, true);
  EXPECT_EQ(otherResource->GetActiveAccessPatternId(), 3);
}

// A load for a resource that is not current keeps the further objects of
// the reply in that resource's cache, not in the current one's; a store
// for it is held by its own transaction manager while its levels are open.
TEST_F(RemoteAdminTest, AResourceNotCurrentKeepsItsLoadsAndItsHeldStores) {
  Start(0x956, [](const Request&, ZrZarnComJob* request, ZrZarnComJob* reply) {
    ZrGetRequestRead body;
    ZrGetGetRequest(request, 0x956, body);
    ZrPutGetReplyHead(reply, 0x956, body.ref, body.further, {0});
    PutObject(reply, kObject, false);
    PutObject(reply, kOther, true);
    return 0;
  });
  OtherTransaction other(&session.base, 0);
  BufResource* otherResource = other.resource;
  auto* buffer = new ZrPersClassBuffer(otherResource, DEEP);
  ZrRef ref = kObject;
  ZrRef further[1] = {kOther};
  int results[1] = {-1};
  ZrBucket* bucket = nullptr;
  EXPECT_EQ(admin->Get(buffer, ref, nullptr, nullptr, 1, 0, nullptr, 1, further, results, nullptr, nullptr, 0,
                       bucket),
            0);
  delete buffer;
  ZrObjId id = kOther.id;
  unsigned short exists = 0;
  ZrBufInfo* info = otherResource->RegisterBuffer(id, exists, 0, 0, -1);
  EXPECT_EQ(exists, 1);
  otherResource->ReleaseBuffer(info);
  info = session.resource->RegisterBuffer(id, exists, 0, 0, -1);
  EXPECT_EQ(exists, 0);
  session.resource->ReleaseBuffer(info);
  // Two open levels of the other resource hold its store; the current one
  // has none open.
  auto* manager = dynamic_cast<ZrCommTransMgr*>(otherResource->InternalTransaction());
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->Begin(otherResource, 0, 1), 1);
  EXPECT_EQ(manager->Begin(otherResource, 0, 1), 2);
  std::unique_ptr<ZrPersClassBuffer> image = codectest::FilledBuffer(otherResource, kObject, 5);
  ref = kObject;
  EXPECT_EQ(admin->Store(image.get(), ref, nullptr, nullptr, bucket), 0);
  EXPECT_EQ(manager->HeldStores(), 1u);
  EXPECT_EQ(Sent(0xAA30, zradminop::kStore), 0);
  manager->Abort(otherResource, 0, 1);
  manager->Abort(otherResource, 0, 1);
}

// Open compares the kind of database the server reports with the base's.
TEST_F(RemoteAdminTest, OpenRefusesADatabaseOfAnotherKind) {
  struct Case {
    bool dictionaryBase, masterBase;
    uint16_t property;
    int result;
  };
  const std::vector<Case> cases = {
      {false, false, ZR_PROPERTY_DICTIONARY, -2095}, {false, false, ZR_PROPERTY_MASTER_DICTIONARY, -2801},
      {true, false, ZR_PROPERTY_MASTER_DICTIONARY, -2801}, {true, false, 0, -2816},
      {false, true, ZR_PROPERTY_DICTIONARY, -2095}, {false, true, 0, -2816},
      // A master dictionary as the server reports it: both bits.
      {false, false, ZR_PROPERTY_MASTER_DICTIONARY | ZR_PROPERTY_DICTIONARY, -2801},
      {true, false, ZR_PROPERTY_MASTER_DICTIONARY | ZR_PROPERTY_DICTIONARY, -2801},
  };
  uint16_t property = 0;
  Start(0x956, [&property](const Request& seen, ZrZarnComJob*, ZrZarnComJob* reply) {
    if (seen.op != zradminop::kInit) return 0;
    const uint32_t format = 12, second = 0, disk = 512;
    const uint16_t diskWord = 64, typeMgr = 5;
    const ZrString name("dict"), server("");
    const ZrDateTime when(ZrDate(740000L), ZrTime(0L));
    reply->PutData(&format, kZrTypeDWord, 1);
    reply->PutData(&second, kZrTypeDWord, 1);
    reply->PutData(&disk, kZrTypeDWord, 1);
    reply->PutData(&diskWord, kZrTypeWord, 1);
    reply->PutData(&name, kZrTypeString, 1);
    reply->PutData(&server, kZrTypeString, 1);
    reply->PutData(&property, kZrTypeWord, 1);
    reply->PutData(&when, kZrTypeDateTime, 1);
    reply->PutData(&typeMgr, kZrTypeWord, 1);
    reply->PutData(&when, kZrTypeDateTime, 1);
    // From 0x900: the stamp data and the reconnect server.
    const uint16_t words[3] = {3, 2, 1};
    const ZrObjId id(0, 9, 0);
    const uint32_t counter = 17;
    reply->PutData(words, kZrTypeWord, 3);
    reply->PutData(&id, kZrTypeObjId, 1);
    reply->PutData(&when, kZrTypeDateTime, 1);
    reply->PutData(&when, kZrTypeDateTime, 1);
    reply->PutData(&counter, kZrTypeDWord, 1);
    reply->PutData(&server, kZrTypeString, 1);
    return 0;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dictionaryBase) + std::to_string(c.masterBase) + " " + std::to_string(c.property));
    KindBase base;
    base.dictionary = c.dictionaryBase;
    base.master = c.masterBase;
    ZrRemoteAdmin opened(&base, 1, remote);
    opened.SetRegistrationNumber(7);
    property = c.property;
    const ZrBaseLocation location;
    EXPECT_EQ(opened.Open(nullptr, 0, location), c.result);
    EXPECT_EQ(opened.GetState(), 4);
    EXPECT_EQ(opened.GetTypeMgrVersion(), 5);
    EXPECT_EQ(opened.GetAdminStampDataPtr()->word1, 17u);
    EXPECT_EQ(opened.GetAdminStampDataPtr()->versions.version3, 3);
  }
  // One AdminInit per case and nothing else: no surrogates were handed out.
  EXPECT_EQ(Received().size(), cases.size());
  EXPECT_EQ(Sent(0xAA30, 0x3002), 0);
}

TEST_F(RemoteAdminTest, ReleasesAreSentOrCollectedIntoOneSync) {
  Start(0x956, [](const Request& seen, ZrZarnComJob*, ZrZarnComJob*) {
    // Forgets and an all-forget sync are not answered (forget-reply word 0).
    return seen.op == zradminop::kForget || seen.op == zradminop::kSync ? fakeserver::kNoReply : 0;
  });
  ZrRef temporary(StartOfTempSurrs(), 0, ZrClassId(120, 0));
  EXPECT_EQ(admin->ReallyForget(nullptr, temporary, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Received().size(), 0u);
  ZrRef ref = kObject;
  EXPECT_EQ(admin->ReallyForget(nullptr, ref, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Sent(0xAA30, 0x3022), 1);
  // Collected while a transaction collects; one AdminSync at its end.
  Begin();
  for (uint32_t low : {201u, 202u, 203u}) {
    ZrRef one(ZrObjId(0, low, 0), 0, ZrClassId(120, 0));
    EXPECT_EQ(admin->ReallyForget(nullptr, one, nullptr, nullptr, nullptr), 0);
  }
  ZrCollectList* list = session.resource->GetCollectList(ZrTLS::GetThreadLocalStorage(), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetCount(), 3u);
  EXPECT_EQ(Sent(0xAA30, 0x3009), 0);
  EXPECT_EQ(Commit(), 0);
  EXPECT_EQ(list->GetCount(), 0u);
  EXPECT_EQ(Sent(0xAA30, 0x3009), 1);
  // The server saw three forgets.
  Stop();
  const std::vector<Request> seen = Received();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].op, 0x3009);
  EXPECT_EQ(seen[1].body.size(), 4u + 3u * (14u + 1u));
}

TEST_F(RemoteAdminTest, UnlockWatchAndLockWatchOfArrays) {
  Start(0x956, [](const Request&, ZrZarnComJob*, ZrZarnComJob*) { return 0; });
  ZrLList empty(sizeof(ZrRef));
  const ZrLockSpec lock(2, FLAT);
  EXPECT_EQ(admin->LockWatch(&empty, 3, &lock, nullptr), 0);
  EXPECT_EQ(Received().size(), 0u);
  ZrLList refs(sizeof(ZrRef));
  refs.Insert(0, &kObject);
  refs.Insert(1, &kOther);
  EXPECT_EQ(admin->UnlockWatch(&refs, 3, &lock, nullptr, nullptr), 0);
  EXPECT_EQ(admin->LockWatch(&refs, 3, &lock, nullptr), 0);
  const std::vector<Request> seen = Received();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].op, 0x3024);
  EXPECT_EQ(seen[1].op, 0x3023);
  EXPECT_EQ(seen[0].body, seen[1].body);
  // The references close the body, after their count.
  ASSERT_GE(seen[0].body.size(), 32u);
  EXPECT_EQ(seen[0].body[seen[0].body.size() - 32], 2);
}

TEST_F(RemoteAdminTest, LoginSendsTheTransformedPasswordAndKeepsTheUser) {
  Start(0x956, [](const Request&, ZrZarnComJob* request, ZrZarnComJob* reply) {
    ZrLoginRequest body;
    ZrGetLoginRequest(request, 0x956, body);
    ZrPutLoginReply(reply, 0x956, body.user, body.userId == 0 ? 4 : static_cast<uint16_t>(body.userId));
    // Echo what came for the test to look at.
    reply->PutData(&body.password, kZrTypeString, 1);
    return 0;
  });
  ZrString name("anna"), other("bert");
  EXPECT_EQ(admin->SetCurrentUser(name, 9), -2304);
  EXPECT_EQ(Received().size(), 0u);
  ZrString password("secret");
  EXPECT_EQ(admin->LogIn(name, password, nullptr), 0);
  EXPECT_EQ(admin->AuthorizationEnabled(), 1);
  EXPECT_STREQ(admin->GetUserName().StrGet(), "anna");
  EXPECT_EQ(admin->GetUserId(), 4);
  std::vector<Request> seen = Received();
  ASSERT_EQ(seen.size(), 1u);
  const std::string body(seen[0].body.begin(), seen[0].body.end());
  EXPECT_EQ(body.find("secret"), std::string::npos);
  ZrString clear("secret");
  const std::string transformed = ZrAdmin::Crypt(clear).StrGet();
  EXPECT_NE(body.find(transformed), std::string::npos);
  EXPECT_EQ(admin->SetCurrentUser(other, 9), 0);
  EXPECT_STREQ(admin->GetUserName().StrGet(), "bert");
  EXPECT_EQ(admin->GetUserId(), 9);
  seen = Received();
  ASSERT_EQ(seen.size(), 2u);
  const std::string second(seen[1].body.begin(), seen[1].body.end());
  // The name stands in both string places.
  EXPECT_NE(second.find("bert"), second.rfind("bert"));
}

TEST_F(RemoteAdminTest, FileInformationAndObjectInformation) {
  // The bodies of the file information and object states are the codec's;
  // here only the requests count.
  Start(0x956, [](const Request&, ZrZarnComJob*, ZrZarnComJob*) { return 0; });
  ZrFileInfo first(4), second(3);
  // Neither object: nothing to ask; two revisions: refused.
  EXPECT_EQ(admin->DatabaseFileInfo(nullptr, nullptr), 0);
  EXPECT_EQ(admin->DatabaseFileInfo(&first, &second), -2002);
  EXPECT_EQ(Received().size(), 0u);
  admin->DatabaseFileInfo(&first, nullptr);
  ZrObjStateObjectInfo state;
  ZrRef ref = kObject;
  admin->GetObjectInfo(ref, &state);
  ZrObjStateMaxLock other;
  EXPECT_EQ(admin->GetObjectInfo(&other, 1, nullptr), -2002);
  const std::vector<Request> seen = Received();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].op, 0x3030);
  // Bit 0: a first object of the plain kind; its revision in bits 24 to 31.
  EXPECT_EQ(seen[0].body, std::vector<unsigned char>({1, 0, 0, 4}));
  EXPECT_EQ(seen[1].op, 0x300d);
  ASSERT_EQ(seen[1].body.size(), 14u + 4u);
  EXPECT_EQ(seen[1].body[14], 64);
}

TEST_F(RemoteAdminTest, ReplicationAgentRequests) {
  Start(0x803, [](const Request& seen, ZrZarnComJob*, ZrZarnComJob* reply) {
    if (seen.op == zradminop::kAddReplicationAgent) {
      const uint32_t agent = 5;
      reply->PutData(&agent, kZrTypeDWord, 1);
    }
    return 0;
  });
  ZrReplicatorDesc description(1);
  description.SetAgentName(ZrString("agent"));
  EXPECT_EQ(admin->AddReplicationAgent(description, 2), 0);
  EXPECT_EQ(description.GetAgentId(), 5u);
  EXPECT_EQ(admin->ModReplicationAgent(description, 2), 0);
  EXPECT_EQ(admin->DelReplicationAgent(5, 2), 0);
  const std::vector<Request> seen = Received();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].op, 0x3203);
  EXPECT_EQ(seen[1].op, 0x3204);
  // Below 0x804: the memory file alone; the change carries the agent number
  // that the addition got, in the description's first word.
  EXPECT_EQ(seen[0].body.size(), seen[1].body.size());
  ASSERT_GE(seen[1].body.size(), 8u);
  EXPECT_EQ(seen[0].body[4], 0);
  EXPECT_EQ(seen[1].body[4], 5);
  EXPECT_EQ(seen[0].body.size(), 4u + seen[0].body[0] + (seen[0].body[1] << 8));
  EXPECT_EQ(seen[2].op, 0x3205);
  EXPECT_EQ(seen[2].body, std::vector<unsigned char>({5, 0, 0, 0}));
}

// A repair transaction of a remote base gets its resource from the remote
// administration; the resource's level is the server's transaction, begun,
// committed and aborted through the base's connection.
TEST_F(RemoteAdminTest, ARepairResourceBracketsTheServersTransactionThroughTheConnection) {
  Start(0x956, [](const Request&, ZrZarnComJob*, ZrZarnComJob*) { return 0; });
  struct NotingConnection : QuietConnection {
    int BeginTransaction(ZrTransaction* transaction) override { return Note("begin", transaction); }
    int CommitTransaction(ZrTransaction* transaction) override { return Note("commit", transaction); }
    int AbortTransaction(ZrTransaction* transaction) override { return Note("abort", transaction); }
    int Note(const char* call, ZrTransaction* transaction) {
      calls.push_back(call);
      seen = transaction;
      return answer;
    }
    std::vector<std::string> calls;
    ZrTransaction* seen = nullptr;
    int answer = 0;
  } connection;
  session.base.SetConnection(&connection);
  {
    // Made directly: the administration's base stands in for none.
    ZrTransactionResource* made = nullptr;
    auto* space = new ZrObjectSpace;  // the resource's, released with it
    ASSERT_EQ(admin->MakeRepairResource(made, nullptr, space), 0);
    std::unique_ptr<ZrTransactionResource> owned(made);
    auto* direct = dynamic_cast<ZrRepairTransactionResource*>(made);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->GetBase(), &session.base);
    EXPECT_EQ(direct->GetObjectSpace(), space);
    EXPECT_EQ(direct->GetFlagWord() & 0x1000000u, 0x1000000u);
  }
  {
    ZrTransaction transaction;
    transaction.SetFlags(ZrTransaction::kRepair);
    ASSERT_EQ(transaction.RegisterResource(&session.base, nullptr, nullptr), 0);
    auto* repair = dynamic_cast<ZrRepairTransactionResource*>(transaction.GetResource(&session.base));
    ASSERT_NE(repair, nullptr);
    struct Step {
      const char* name;
      int answer;  // of the connection
      int (ZrRepairTransactionResource::*call)();
      int result;
      const char* noted;  // the connection's call, none when null
    } steps[] = {
        {"begin", 0, &ZrRepairTransactionResource::_Begin, 1, "begin"},
        {"begin again", 0, &ZrRepairTransactionResource::_Begin, -2998, nullptr},
        {"commit", 0, &ZrRepairTransactionResource::_Commit, 0, "commit"},
        {"commit outside the level", 0, &ZrRepairTransactionResource::_Commit, -2998, nullptr},
        {"refused begin", -2506, &ZrRepairTransactionResource::_Begin, -2506, "begin"},
        {"abort after the refused begin", 0, &ZrRepairTransactionResource::_Abort, -2998, nullptr},
        {"begin after the refusal", 0, &ZrRepairTransactionResource::_Begin, 1, "begin"},
        {"abort", 0, &ZrRepairTransactionResource::_Abort, 0, "abort"},
        {"begin for a failing commit", 0, &ZrRepairTransactionResource::_Begin, 1, "begin"},
        {"failing commit", -2506, &ZrRepairTransactionResource::_Commit, -2506, "commit"},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      connection.calls.clear();
      connection.seen = nullptr;
      connection.answer = step.answer;
      EXPECT_EQ((repair->*step.call)(), step.result);
      if (step.noted != nullptr) {
        EXPECT_EQ(connection.calls, std::vector<std::string>({step.noted}));
        EXPECT_EQ(connection.seen, &transaction);
      } else {
        EXPECT_TRUE(connection.calls.empty());
      }
    }
    // After a failed commit the level is gone too: nothing is left to abort.
    EXPECT_EQ(repair->_Abort(), -2998);
  }
  session.base.SetConnection(&session.base.connection);
}

TEST_F(RemoteAdminTest, IndexDescriptionsNeedAServerFrom0x904) {
  Start(0x903, [](const Request&, ZrZarnComJob*, ZrZarnComJob*) { return 0; });
  ZrDBIdxDescList list;
  EXPECT_EQ(admin->FillDBIdxDescList(list), -2516);
  EXPECT_EQ(admin->UpdateDBIdxDescList(list, 1), -2516);
  EXPECT_EQ(Received().size(), 0u);
}

TEST_F(RemoteAdminTest, OperationsARemoteDatabaseRefusesSendNothing) {
  Start(0x956, [](const Request&, ZrZarnComJob*, ZrZarnComJob*) { return 0; });
  ZrRef ref = kObject;
  ZrDictVersInfo info;
  ZrString a, b;
  ZrObjId next;
  EXPECT_EQ(admin->Refresh(ref, nullptr, nullptr), -2999);
  EXPECT_EQ(admin->SetDictVersInfo(info), -2999);
  for (int result : {admin->Begin(1), admin->Commit(1), admin->Abort(1), admin->Prepare(1), admin->CheckPoint(1),
                     admin->BeginModify(1), admin->CommitModify(1), admin->AbortModify(1)})
    EXPECT_EQ(result, -2999);
  ZrReplicatorDesc restore(1);
  EXPECT_EQ(admin->RestoreBackup(restore), -2998);
  EXPECT_EQ(admin->GetDictId(a, b), -2995);
  EXPECT_EQ(admin->SetDictId(a, b), -2995);
  EXPECT_EQ(admin->Deinit(next, 0), 0);
  EXPECT_EQ(admin->UpdateBucket(nullptr), 0);
  EXPECT_EQ(Received().size(), 0u);
  // The surrogates not handed out go back.
  EXPECT_EQ(admin->Deinit(next, 3), 0);
  ASSERT_EQ(Received().size(), 1u);
  EXPECT_EQ(Received()[0].op, 0x3002);
}

}  // namespace

// Toward a server of 0x902 the previous revisions are implied: a list that
// breaks that rule is refused before anything is sent; one that keeps it
// goes out.
TEST_F(RemoteAdminTest, SetVersionsSendsNothingForAListTheServerCannotTake) {
  Start(0x902, [](const Request&, ZrZarnComJob*, ZrZarnComJob*) { return 0; });
  ZrRevisionLogs revisions;
  ZrRevisionLog entry;
  entry.revision = 4;
  entry.previous = 3;
  revisions.entries.push_back(entry);
  entry.revision = 9;
  entry.previous = 7;  // not 9 - 1
  revisions.entries.push_back(entry);
  EXPECT_EQ(admin->SetVersions(1, 2, 3, &revisions, nullptr), -2509);
  EXPECT_EQ(Sent(0xAA30, zradminop::kSetVersions), 0);
  revisions.entries[1].previous = 8;
  EXPECT_EQ(admin->SetVersions(1, 2, 3, &revisions, nullptr), 0);
  EXPECT_EQ(Sent(0xAA30, zradminop::kSetVersions), 1);
  Stop();
  const std::vector<Request> seen = Received();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].op, zradminop::kSetVersions);
}
