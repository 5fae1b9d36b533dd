// The server's administration service and the bucket batches from a raw
// client over 127.0.0.1: the replies of Store without a transaction, the
// bad inputs of Get (a negative count, a count the request cannot hold,
// class number 0), the batches' refusal of anything but a bucket and their
// stop rule, the unlock batch with a foreign reference, and Login's
// change of the user before any login.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "servtest.h"
#include "trfixture.h"
#include "zradmin.h"
#include "zradminrequests.h"
#include "zrbucketbatch.h"
#include "zrcomreg.h"
#include "zrcomregmgr.h"
#include "zrdate.h"
#include "zrexcept.h"
#include "zrinform.h"
#include "zrservadmin.h"
#include "zrwatch.h"

namespace {

// The configuration text that the tests of this file hand to WithServer; the tests log in to the
// database, if at all, through the administration service.
const char kInProcessServer[] = "enableNativeAuth = 0\n";

// The client object of the last request, from the server's side.
std::atomic<ZrClient*> lastClient{nullptr};
// Runs as the request hook on the server's side and keeps the client object of a phase 0 call. The
// cast gives null when the current process is no ZrClient, so a reader of lastClient has to check
// it. The pointer is borrowed, and it is atomic because the hook stores it while the test reads it
// from its own code.
void RememberClient(int phase) {
  if (phase == 0) lastClient = dynamic_cast<ZrClient*>(ZrGetCurrentProcess());
}

// Builds a reference whose object number fits in the low half, the high half being 0, and whose
// class identifier always has 1 as its second part. The database stays 0 unless a test wants a
// reference into another one, as the unlock batch does with 3.
ZrRef Reference(uint32_t low, uint16_t classNumber, uint16_t database = 0) {
  ZrObjId id;
  id.high = 0;
  id.low = low;
  return ZrRef(id, database, ZrClassId(classNumber, 1));
}

// A bucket service for the batches: each entry is a reference; a delete
// of an object numbered 99 answers 2017; a store hands the reference back.
class TestBucket : public ZrComReg, public ZrBatchEntryService {
 public:
  // Starts without a base. The test registers the bucket by hand in the registry of the server's
  // client, and only then asks for its registration number.
  TestBucket() : ZrComReg(nullptr, ZR_COMREG_BUCKET) {}
  // Two outcomes are kept apart: the return value tells whether the entry could be read from the
  // job, and *result tells how the store itself ended. The reference read goes into *ref, from
  // which the batch can reply with the last one. A "?" in the log would show a store that was
  // called without a transaction's resource.
  int StoreEntry(ZrTransactionResource* resource, ZrZarnComJob* job, ZrRef* ref, int* result) override {
    int read = job->GetData(ref, kZrTypeRef, 1);
    if (read == 0) log += "S" + N(ref->id.low) + (resource != nullptr ? "" : "?") + " ";
    *result = 0;
    return read;
  }
  // The failure is given as a positive 2017 in *result while the read still returns 0; the client
  // sees it as -2017. The object is logged before that, so a batch that stops at 99 still shows
  // "D99 ".
  int DeleteEntry(ZrTransactionResource*, ZrZarnComJob* job, int* result) override {
    ZrRef ref;
    int read = job->GetData(&ref, kZrTypeRef, 1);
    if (read == 0) log += "D" + N(ref.id.low) + " ";
    *result = ref.id.low == 99 ? 2017 : 0;
    return read;
  }
  // The entries in the order served, each followed by a blank, for example "D1 D2 S3 ". The tests
  // clear it between batches to see one batch at a time.
  std::string log;
};

// A batch of deletes and stores, each entry naming the service `number`.
int Batch(RawClient& raw, uint16_t op, uint32_t transaction, uint32_t number, const std::vector<uint32_t>& deletes,
          const std::vector<uint32_t>& stores, ZrRef* last = nullptr) {
  // The request is a sequence of lists, each a count followed by its entries, and each entry is
  // the service number and then the reference. Deletes {1, 2} and stores {3} for service n go out
  // as 2, n, ref 1, n, ref 2, 1, n, ref 3.
  return raw.Call(
      0xAA40, number, op, transaction,
      [&](ZrZarnComJob* job) {
        int r = 0;
        // Once a write has failed, r keeps its code and nothing further is written, in this list
        // or the next. An empty list still sends its count of 0.
        auto entries = [&](const std::vector<uint32_t>& objects) {
          uint32_t count = static_cast<uint32_t>(objects.size());
          if (r == 0) r = job->PutData(&count, kZrTypeDWord, 1);
          for (uint32_t low : objects) {
            ZrRef ref = Reference(low, 100);
            if (r == 0) r = job->PutData(&number, kZrTypeDWord, 1);
            if (r == 0) r = job->PutData(&ref, kZrTypeRef, 1);
          }
        };
        // Only 0x4018 has a list of deletes in front. For another operation, such as 0x4014, the
        // argument deletes is ignored, since an extra count would shift everything the server
        // reads after it.
        if (op == 0x4018) entries(deletes);
        entries(stores);
        return r;
      },
      [&](ZrZarnComJob* job) {
        // An answer without a reference leaves the mark 0xBAD, which the test would print as
        // last2989, so it cannot pass for a number that was stored.
        if (last != nullptr && job->GetData(last, kZrTypeRef, 1) != 0) last->id.low = 0xBAD;
      });
}

// Get with the count as sent and `given` references behind it.
int GetRequest(RawClient& raw, uint32_t admin, uint32_t transaction, const ZrRef& ref, int16_t count, int given,
               std::string* reply) {
  // The count and the number of references that really follow are separate arguments, so that a
  // request can contradict itself: a count of 1000 with 1 reference behind it, or a count of -1
  // with none.
  return raw.Call(
      0xAA30, admin, 0x3080, transaction,
      [&](ZrZarnComJob* job) {
        uint32_t flags = 0;
        int r = job->PutData(&flags, kZrTypeDWord, 1);
        if (r == 0) r = job->PutData(&ref, kZrTypeRef, 1);
        // The casts choose the PutData overload for lock specifications, which a bare nullptr
        // could not do. Both specifications are sent as absent, but they must be written, because
        // the count comes after them.
        if (r == 0) r = job->PutData(static_cast<const ZrLockSpec*>(nullptr), nullptr);
        if (r == 0) r = job->PutData(static_cast<const ZrLockSpec*>(nullptr), nullptr);
        if (r == 0) r = job->PutData(&count, kZrTypeShort, 1);
        for (int i = 0; r == 0 && i < given; ++i) {
          ZrRef further = Reference(static_cast<uint32_t>(10 + i), 100);
          r = job->PutData(&further, kZrTypeRef, 1);
        }
        return r;
      },
      [&](ZrZarnComJob* job) {
        // The text tells how far the reply goes: "none" without a reference, "ref5" when it ends
        // after the reference, "ref5+more" when at least a short follows. When no reply arrives
        // this function does not run and the caller's string stays empty, which is why the test
        // clears it before each call.
        ZrRef back;
        *reply = job->GetData(&back, kZrTypeRef, 1) == 0 ? "ref" + N(back.id.low) : "none";
        int16_t classNumber = 0;
        if (job->GetData(&classNumber, kZrTypeShort, 1) == 0) *reply += "+more";
      });
}

}  // namespace

TEST(ServAdmin, StoreWithoutATransactionRepliesWithTheReference) {
  std::string out = WithServer(kInProcessServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir);
    const uint32_t admin = AdminNumber(raw);
    text += admin != 0 ? " admin" : " no-admin";
    const ZrRef sent = Reference(5, 100);
    std::string reply;
    const int code = raw.Call(
        0xAA30, admin, 0x3081, 0,
        [&](ZrZarnComJob* job) {
          // The body is the reference and an absent lock specification; the 0 given to Call as
          // transaction is what leads to -4004.
          int r = job->PutData(&sent, kZrTypeRef, 1);
          if (r == 0) r = job->PutData(static_cast<const ZrLockSpec*>(nullptr), nullptr);
          return r;
        },
        [&](ZrZarnComJob* job) {
          ZrRef back;
          // The braces matter: with parentheses this line would declare a function instead of a
          // variable. Below, log and details start at 7, so a 0 found in details must have come
          // from the reply.
          ZrDateTime time{ZrDate(), ZrTime()};
          uint32_t log = 7, details = 7;
          if (job->GetData(&back, kZrTypeRef, 1) == 0 && back.id.low == sent.id.low &&
              back.classId.number == sent.classId.number)
            reply += "ref";
          // The fields are read in the order they were written, and each read moves on in the job.
          // The conditions therefore cannot be reordered, and a missing part shows as a missing
          // word in the text.
          if (job->GetData(&time, kZrTypeDateTime, 1) == 0 && job->GetData(&log, kZrTypeDWord, 1) == 0)
            reply += "+stamp";
          if (job->GetData(&details, kZrTypeDWord, 1) == 0 && details == 0) reply += "+no-details";
        });
    text += " store=" + N(code) + ":" + reply;
    return text;
  });
  EXPECT_EQ(out, "0,0 admin store=-4004:ref+stamp+no-details");
}

TEST(ServAdmin, BadInputOfGet) {
  std::string out = WithServer(kInProcessServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir, "db", 2);
    const uint32_t admin = AdminNumber(raw);
    uint32_t id = 0;
    // Register fills in the number that the later requests name as their transaction.
    raw.Register(id);
    std::string reply;
    // Class number 0: -2017 and no buffer.
    int code = GetRequest(raw, admin, id, Reference(5, 0), 0, 0, &reply);
    text += " class0=" + N(code) + ":" + reply;
    // A negative count is served as 0: no references, no results.
    reply.clear();
    // The reference has class number 0 again, so a count of -1 taken as 0 must give exactly the
    // answer of the call before.
    code = GetRequest(raw, admin, id, Reference(5, 0), -1, 0, &reply);
    text += " count-1=" + N(code) + ":" + reply;
    // Without a transaction nothing is replied: the client's wait ends
    // with its time-out, which gives up the link.
    RawClient other;
    // This case has a client of its own because its time-out costs it the link, and raw is still
    // needed for the next case.
    other.ConnectAndOpen(server, dir, "db", 2);
    reply.clear();
    code = GetRequest(other, admin, 0, Reference(5, 100), 0, 0, &reply);
    text += " no-txn=" + N(code) + ":" + reply;
    // More references than the request holds: the request is not served
    // (no room is made for them) and not answered.
    reply.clear();
    // This must stay the last request on raw, as it ends in the time-out too. The empty reply
    // after -2506 shows that nothing was answered.
    code = GetRequest(raw, admin, id, Reference(5, 100), 1000, 1, &reply);
    text += " count1000=" + N(code) + ":" + reply;
    return text;
  });
  EXPECT_EQ(out, "0,0 class0=-2017:ref5 count-1=-2017:ref5 no-txn=-2506: count1000=-2506:");
}

// A Get with one further reference and a watch for it carries the watch's
// argument: the server reads it in step and answers with the reference,
// the further reference and its result in place.
TEST(ServAdmin, GetWithOneFurtherReferenceAndAWatchIsReadInStep) {
  std::string out = WithServer(kInProcessServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir, "db", 2);
    const uint32_t admin = AdminNumber(raw);
    uint32_t id = 0;
    raw.Register(id);
    // The request is written and the reply read for the server's version, so both helpers get the
    // same v. The expected text pins it to 0x950 or later.
    const uint16_t v = raw.Client().ServerVersion();
    text += v >= 0x950 ? " from0x950" : " older";
    ZrWatchSpec watch(2, FLAT);
    ZrGetRequest request;
    request.ref = Reference(5, 100);
    // The request holds only a pointer to the watch, so the watch has to live until the call is
    // over.
    request.furtherWatch = &watch;
    request.watchArgument = 0xCAFE;
    request.further.push_back(Reference(10, 100));
    std::string reply = "none";
    const int code = raw.Call(
        0xAA30, admin, 0x3080, id, [&](ZrZarnComJob* job) { return ZrPutGetRequest(job, v, request); },
        [&](ZrZarnComJob* job) {
          ZrRef ref;
          std::vector<ZrRef> further;
          std::vector<int32_t> results;
          // On a reply that cannot be read, or that does not hold exactly one further reference
          // and one result, the text stays "none" and the comparison at the end fails.
          if (ZrGetGetReplyHead(job, v, 0, 1, ref, further, results) != 0 || further.size() != 1 ||
              results.size() != 1)
            return;
          reply = "ref" + N(ref.id.low) + " further" + N(further[0].id.low) + ":" + N(results[0] != -2503 && results[0] != -2504);
        });
    // The exact codes are left open: 1 means that the call ended with none of the listed codes,
    // and -2506 is the one for a request without an answer. The numbers of both references are
    // compared exactly.
    text += " code=" + N(code != -2503 && code != -2504 && code != -2506) + " " + reply;
    return text;
  });
  EXPECT_EQ(out, "0,0 from0x950 code=1 ref5 further10:1");
}

TEST(ServAdmin, UnknownOperationIsNotAnswered) {
  std::string out = WithServer(kInProcessServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir, "db", 2);
    // There is neither a body nor a reply to read; the -2506 is the client's own time-out, as in
    // the unanswered requests of Get.
    text += " unknown=" + N(raw.Call(0xAA30, AdminNumber(raw), 0x3099, 0, nullptr, nullptr));
    return text;
  });
  EXPECT_EQ(out, "0,0 unknown=-2506");
}

TEST(ServAdmin, UnlockBatchWithAForeignReference) {
  std::string out = WithServer(kInProcessServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir);
    const uint32_t admin = AdminNumber(raw);
    uint32_t id = 0;
    raw.Register(id);
    // N prints the operations in decimal, so 0x3024 appears as 12324 and 0x3023 as 12323 in the
    // expected text.
    for (uint16_t op : {0x3024, 0x3023}) {
      for (uint32_t count : {1u, 2u}) {
        const int code = raw.Call(0xAA30, admin, op, id, [&](ZrZarnComJob* job) {
          ZrLockSpec lock(READvWRITE, FLAT);
          int r = job->PutData(&lock, nullptr);
          if (r == 0) r = job->PutData(&count, kZrTypeDWord, 1);
          for (uint32_t i = 0; r == 0 && i < count; ++i) {
            // Only the last reference names database 3. With a count of 1 the foreign one comes
            // first; with 2, object 5 of database 0 precedes the foreign object 6, and the batch
            // must be refused all the same.
            ZrRef ref = Reference(5 + i, 100, i == count - 1 ? 3 : 0);
            r = job->PutData(&ref, kZrTypeRef, 1);
          }
          return r;
        });
        text += " " + N(op) + "x" + N(count) + "=" + N(code);
      }
    }
    return text;
  });
  EXPECT_EQ(out, "0,0 12324x1=-2201 12324x2=-2201 12323x1=-2201 12323x2=-2201");
}

TEST(ServAdmin, LoginWithAUserIdentifierBeforeAnyLogin) {
  std::string out = WithServer(kInProcessServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir);
    const uint32_t admin = AdminNumber(raw);
    // A user identifier other than 0 asks for a change of the user, 0 for a login. The result is
    // the code, then name and identifier of the reply; the identifier is read unsigned and shown
    // signed, so 65533 appears as -3. A reply that cannot be read leaves nothing after the colon.
    auto login = [&](const char* user, int16_t userId) {
      std::string reply;
      const int code = raw.Call(
          0xAA30, admin, 0x3012, 0,
          [&](ZrZarnComJob* job) {
            ZrLoginRequest body;
            body.user = user;
            body.password = "secret";
            body.userId = userId;
            return ZrPutLoginRequest(job, zrcomm::kProtocolVersion, body);
          },
          [&](ZrZarnComJob* job) {
            ZrString name;
            uint16_t id = 0;
            if (ZrGetLoginReply(job, zrcomm::kProtocolVersion, name, id) == 0)
              reply = std::string(name.StrGet() != nullptr ? name.StrGet() : "") + "/" + N(static_cast<int16_t>(id));
          });
      return N(code) + ":" + reply;
    };
    text += " change=" + login("someone", 5);
    // A login on a database without such a user fails and changes nothing.
    const std::string failed = login("nobody", 0);
    // Only the sign of the failure is checked, not its code: whatever precedes the colon is
    // replaced by "failed", while the reply behind it is kept for the comparison.
    text += failed.substr(0, 1) == "-" ? " login=failed" + failed.substr(failed.find(':')) : " login=" + failed;
    // The same change once more: the failed login must not count as a login, so the answer is
    // again -2304.
    text += " change=" + login("someone", 5);
    return text;
  });
  EXPECT_EQ(out, "0,0 change=-2304:/-3 login=failed:/-3 change=-2304:/-3");
}

TEST(BucketBatches, OnlyABucketServesTheEntries) {
  std::string out = WithServer(kInProcessServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    // The hook is set only while the client connects and opens, which is enough to learn the
    // server's object for it. It is taken out before lastClient is read, so later requests do not
    // replace the pointer.
    ZrClient::SetRequestHook(&RememberClient);
    std::string text = raw.ConnectAndOpen(server, dir);
    ZrClient::SetRequestHook(nullptr);
    ZrClient* client = lastClient;
    ZrBase* base = client != nullptr && client->CurrentEntry() != nullptr ? client->CurrentEntry()->base : nullptr;
    // This return comes before the bucket is registered, so there is nothing to undo.
    if (base == nullptr || base->GetZrCRMgr() == nullptr) return text + " no registry";
    TestBucket bucket;
    // The bucket goes into the registry of this client's current base, because that is where the
    // number named in an entry has to be found.
    base->GetZrCRMgr()->RegisterService(&bucket);
    const uint32_t number = bucket.GetRegistrationNumber();
    const uint32_t admin = AdminNumber(raw);
    uint32_t id = 0;
    raw.Register(id);
    // Without a transaction nothing is read.
    text += " no-txn=" + N(Batch(raw, 0x4018, 0, number, {1}, {2}));
    // The administration object is no bucket.
    const int refused = Batch(raw, 0x4018, id, admin, {1}, {2});
    // The log was not cleared since the request without a transaction, so its being empty shows
    // that neither of the two requests reached the bucket.
    text += " admin=" + N(refused) + ":" + bucket.log;
    // A good batch: the deletes, then the stores.
    bucket.log.clear();
    const int good = Batch(raw, 0x4018, id, number, {1, 2}, {3});
    // The log ends with a blank and the next word begins with one, hence the two blanks in the
    // expected text.
    text += " good=" + N(good) + ":" + bucket.log;
    // A delete of an object not stored ends the batch before the stores.
    bucket.log.clear();
    // The expected log is "D99 " alone: neither the second delete, 4, nor the store of 5 may be
    // reached.
    const int deleted = Batch(raw, 0x4018, id, number, {99, 4}, {5});
    text += " deleted=" + N(deleted) + ":" + bucket.log;
    // CStore replies with the last reference stored.
    bucket.log.clear();
    ZrRef last;
    const int stored = Batch(raw, 0x4014, id, number, {}, {6, 7}, &last);
    text += " cstore=" + N(stored) + ":" + bucket.log + "last" + N(last.id.low);
    // The bucket is a local object, destroyed before raw, so it leaves the registry while the
    // connection's base still exists.
    base->GetZrCRMgr()->UnRegisterService(&bucket);
    return text;
  });
  EXPECT_EQ(out,
            "0,0 no-txn=-4004 admin=-2516: good=0:D1 D2 S3  deleted=-2017:D99  cstore=0:S6 S7 last7");
}

TEST(ServAdmin, LoginLiftsTheDatabaseLoginGate) {
  std::string out = WithServer(kInProcessServer, [](ZrMainServer& server, const TempDir& dir) {
    // Authorisation is switched on before the client connects, so that its open already meets the
    // gate: 2308 in "0,2308". The explicit std::string is needed because all returns of the lambda
    // must have one type.
    if (EnableAuthorization(dir) != 0) return std::string("<no authorisation>");
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir, "db2");
    const uint32_t admin = AdminNumber(raw);
    // The store names no transaction, so its code tells where it ended: -2308 at the gate, -4004
    // in the service behind it.
    auto store = [&] {
      const ZrRef ref = Reference(5, 100);
      return N(raw.Call(0xAA30, admin, 0x3081, 0, [&](ZrZarnComJob* job) {
        int r = job->PutData(&ref, kZrTypeRef, 1);
        if (r == 0) r = job->PutData(static_cast<const ZrLockSpec*>(nullptr), nullptr);
        return r;
      }));
    };
    auto login = [&](const char* user, const char* password, int16_t userId) {
      return N(DatabaseLogin(raw, user, password, userId));
    };
    // AdminFetch reads no object but hands out identifiers: gated too.
    auto fetch = [&] {
      return N(raw.Call(0xAA30, admin, 0x3003, 0, [&](ZrZarnComJob* job) {
        const int16_t count = 4;
        return job->PutData(&count, kZrTypeShort, 1);
      }));
    };
    text += " store=" + store();
    text += " fetch=" + fetch();
    text += " change=" + login("KELVOSU", "secret", 7);
    // The password differs only in the case of its last letter, and the gate must still be closed
    // for the store that follows.
    text += " wrong=" + login("KELVOSU", "secreT", 0);
    text += " store=" + store();
    text += " good=" + login("KELVOSU", "secret", 0);
    // Past the gate the store reaches the service: no transaction.
    text += " store=" + store();
    text += " fetch=" + fetch();
    return text;
  });
  EXPECT_EQ(out, "0,2308 store=-2308 fetch=-2308 change=-2304 wrong=-2301 store=-2308 good=0 store=-4004 fetch=0");
}

TEST(ServAdmin, InitVersionAndSurrogates) {
  std::string out = WithServer(kInProcessServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir);
    const uint32_t admin = AdminNumber(raw);
    std::string values;
    // The reply is read field by field in the order of the protocol. The first failed read stops
    // the chain and its code leads the text, so "0" means that every field was there.
    int code = raw.Call(0xAA30, admin, 0x3001, 0, nullptr, [&](ZrZarnComJob* job) {
      uint32_t format = 0, second = 0, cluster = 0, counter = 0;
      uint16_t disk = 0, properties = 0, typeVersion = 0, words[3] = {0, 0, 0};
      ZrString name, server, reconnect;
      ZrDateTime date{ZrDate(), ZrTime()}, modified = date, time1 = date, time2 = date;
      ZrObjId id;
      int r = job->GetData(&format, kZrTypeDWord, 1);
      if (r == 0) r = job->GetData(&second, kZrTypeDWord, 1);
      if (r == 0) r = job->GetData(&cluster, kZrTypeDWord, 1);
      if (r == 0) r = job->GetData(&disk, kZrTypeWord, 1);
      if (r == 0) r = job->GetData(&name, kZrTypeString, 1);
      if (r == 0) r = job->GetData(&server, kZrTypeString, 1);
      if (r == 0) r = job->GetData(&properties, kZrTypeWord, 1);
      if (r == 0) r = job->GetData(&date, kZrTypeDateTime, 1);
      if (r == 0) r = job->GetData(&typeVersion, kZrTypeWord, 1);
      if (r == 0) r = job->GetData(&modified, kZrTypeDateTime, 1);
      if (r == 0) r = job->GetData(words, kZrTypeWord, 3);
      if (r == 0) r = job->GetData(&id, kZrTypeObjId, 1);
      if (r == 0) r = job->GetData(&time1, kZrTypeDateTime, 1);
      if (r == 0) r = job->GetData(&time2, kZrTypeDateTime, 1);
      if (r == 0) r = job->GetData(&counter, kZrTypeDWord, 1);
      if (r == 0) r = job->GetData(&reconnect, kZrTypeString, 1);
      ZrString more;
      // One more read must fail. This "end" catches a reply with extra fields, which the chain
      // above would not notice.
      values = N(r) + (job->GetData(&more, kZrTypeString, 1) != 0 ? " end" : " more") + " cluster" +
               (cluster > 0 ? "+" : "0") + " dict=" +
               (std::string(name.StrGet() != nullptr ? name.StrGet() : "").find("dict") != std::string::npos
                    ? "named"
                    : "unnamed");
    });
    text += " init=" + N(code) + ":" + values;
    std::string first;
    code = raw.Call(
        0xAA30, admin, 0x3003, 0,
        [](ZrZarnComJob* job) {
          int16_t count = 5;
          return job->PutData(&count, kZrTypeShort, 1);
        },
        [&](ZrZarnComJob* job) {
          ZrObjId id;
          // Five identifiers are asked for but only the first is looked at; it counts when either
          // half is not 0.
          first = job->GetData(&id, kZrTypeObjId, 1) == 0 && (id.low != 0 || id.high != 0) ? "id" : "none";
        });
    text += " fetch=" + N(code) + ":" + first;
    return text;
  });
  EXPECT_EQ(out, "0,0 init=0:0 end cluster+ dict=named fetch=0:id");
}

namespace {

// The broadcasts that reach a base's exception object.
class BroadcastRecorder : public ZrExcept {
 public:
  // Delivery is switched on here, so a test needs no further step to receive broadcasts.
  explicit BroadcastRecorder(ZrBase* base) : ZrExcept(base) { SetFlags(kDeliveryOn); }
  int ActionStarting() override { return 0; }
  int ActionPending(short) override { return 0; }
  int ActionTerminated() override { return 0; }
  int Watch(const ZrTransaction*, ZrObjectNote*, ZrWatchSpec*, ZrPersClassBuffer*) override { return 0; }
  int Information(ZrInformation&) override { return 0; }
  // Joins the fields with bars as text, second text, code, sender, flags and kind, a null string
  // counting as empty. The line "default reconnect server changed to backup||2682|system|5|1" thus
  // has no second text, code 2682, flags 5 and kind 1.
  int Broadcast(ZrDBBroadcast& broadcast) override {
    seen.push_back(std::string(broadcast.text.StrGet() != nullptr ? broadcast.text.StrGet() : "") + "|" +
                   (broadcast.text2.StrGet() != nullptr ? broadcast.text2.StrGet() : "") + "|" +
                   std::to_string(broadcast.code) + "|" +
                   (broadcast.ownText.StrGet() != nullptr ? broadcast.ownText.StrGet() : "") + "|" +
                   std::to_string(broadcast.flags) + "|" + std::to_string(broadcast.kind));
    return 0;
  }
  std::vector<std::string> seen;
};

class BroadcastBase : public OpenBase {
 public:
  // The base reaches the recorder through except_; the second pointer gives the test the
  // recorder's own type. Both name one object, which except_ owns.
  BroadcastBase() { except_ = recorder = new BroadcastRecorder(this); }
  ~BroadcastBase() override {
    // Deleted here and set to null, since the destructor of OpenBase runs afterwards and must not
    // find a pointer to a dead object.
    delete except_;
    except_ = nullptr;
  }
  BroadcastRecorder* recorder;
};

}  // namespace

// A new default reconnect server is broadcast, when asked, with its text,
// the code 2682 and the sender "system"; without the flag nothing goes.
TEST(ServAdmin, ANewReconnectServerIsBroadcastFromTheSystem) {
  struct Case {
    const char* server;
    int flag;
    const char* broadcast;  // "" for none
  };
  const Case cases[] = {
      {"backup", 1, "default reconnect server changed to backup||2682|system|5|1"},
      {"", 1, "default reconnect server changed to <empty>||2682|system|5|1"},
      {"other", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    // Each case has a new base, so the recorder starts empty and no server name is left from the
    // case before.
    BroadcastBase base;
    ZrServAdmin admin(&base, 0);
    EXPECT_EQ(admin.SetReconnectServer(ZrString(c.server), c.flag), 0);
    // The name must be set even when the flag is 0 and nothing is broadcast. A null string and an
    // empty one are treated alike here.
    EXPECT_STREQ(admin.GetReconnectServer().StrGet() != nullptr ? admin.GetReconnectServer().StrGet() : "", c.server);
    const std::vector<std::string> expected = *c.broadcast != 0 ? std::vector<std::string>{c.broadcast}
                                                                : std::vector<std::string>{};
    // The whole list is compared, so a second broadcast would fail the test just as a missing one
    // would.
    EXPECT_EQ(base.recorder->seen, expected);
  }
}
