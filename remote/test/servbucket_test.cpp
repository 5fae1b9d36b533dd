// The server's bucket service over 127.0.0.1 with raw clients on a
// database of nodes: cursors made, read through, delivered objects in the
// reply, cursors that belong to their client, the bad inputs that are
// refused while the server goes on serving, and the codes Serve does not
// answer.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bucketdb.h"
#include "zrbucketrequests.h"
#include "zrmemfile.h"
#include "zradmin.h"
#include "zradminrequests.h"
#include "zrbucklock.h"
#include "zrbuckl.h"
#include "zrclient.h"
#include "zrcomregtable.h"
#include "zrquery.h"
#include "zrservbucket.h"
#include "zrstatistics.h"

using bucketdb::WithNodeServer;

namespace {

const char kConfig[] = "enableNativeAuth = 0\n";

// A raw client with its transaction and the node bucket's number.
class BucketClient {
 public:
  std::string Open(ZrMainServer& server, const TempDir& dir, int timeout = 10) {
    std::string text = raw.ConnectAndOpen(server, dir, "db", timeout);
    raw.Register(transaction);
    raw.Client().GetRegistration(ZR_COMREG_BUCKET, ZrString(bucketdb::kNodeIndexFile), bucket);
    return text + (bucket != 0 ? " bucket" : " no-bucket");
  }
  int Call(uint16_t op, const std::function<int(ZrZarnComJob*)>& write,
           const std::function<void(ZrZarnComJob*)>& read = nullptr, uint32_t txn = ~0u) {
    return raw.Call(ZR_COMREG_BUCKET, bucket, op, txn == ~0u ? transaction : txn, write, read);
  }
  // Sends a request that gets no reply.
  int Send(uint16_t op, const std::function<int(ZrZarnComJob*)>& write) {
    ZrZarnComJob* codec = nullptr;
    int result = raw.Client().NewJob(codec, nullptr, 0, 0);
    if (result != 0) return result;
    codec->GetJob()->SetHeader(ZR_COMREG_BUCKET, bucket, op);
    codec->GetJob()->transId = transaction;
    result = write(codec);
    if (result != 0) {
      raw.Client().FreeJob(codec);
      return result;
    }
    return raw.Client().SendJob(codec, 0);
  }
  int Create(int16_t index, uint32_t& number, uint32_t txn = ~0u) {
    number = 0xBAD;
    return Call(
        zrbucketop::kCreateCru, [&](ZrZarnComJob* job) { return job->PutData(&index, kZrTypeShort, 1); },
        [&](ZrZarnComJob* job) {
          if (job->GetData(&number, kZrTypeDWord, 1) != 0) number = 0xBAD;
        },
        txn);
  }
  int SeekRd(uint32_t cursor, ZrRef& ref, int32_t offset = 0, int mode = 0) {
    ZrSeekRdRequest body;
    body.cursor = cursor;
    body.offset = offset;
    body.mode = mode;
    ref = ZrRef();
    return Call(
        zrbucketop::kSeekRd, [&](ZrZarnComJob* job) { return ZrPutSeekRd(job, zrpeer::kCurrent, body); },
        [&](ZrZarnComJob* job) { job->GetData(&ref, kZrTypeRef, 1); });
  }
  // SeekRd from the start with room for a key: the key length and bytes
  // of the reply, and the bytes the reply holds after them.
  int SeekRdKey(uint32_t cursor, uint32_t capacity, ZrRef& ref, uint32_t& length, std::vector<unsigned char>& key,
                uint32_t& left) {
    ZrSeekRdRequest body;
    body.cursor = cursor;
    body.keyCapacity = capacity;
    ref = ZrRef();
    length = 0xBAD;
    key.clear();
    left = 0xBAD;
    return Call(
        zrbucketop::kSeekRd, [&](ZrZarnComJob* job) { return ZrPutSeekRd(job, zrpeer::kCurrent, body); },
        [&](ZrZarnComJob* job) {
          if (job->GetData(&ref, kZrTypeRef, 1) != 0 || job->GetData(&length, kZrTypeDWord, 1) != 0) return;
          if (length > capacity) return;
          key.resize(length);
          if (length != 0 && job->GetData(key.data(), length) != 0) return;
          left = job->GetJob()->length;
        });
  }
  // SeekGet from the start; the references and the delivered objects' ids.
  int SeekGet(uint32_t cursor, int16_t count, std::vector<ZrRef>& refs, std::vector<ZrObjId>& delivered) {
    ZrSeekGetRequest body;
    body.cursor = cursor;
    body.count = count;
    refs.clear();
    delivered.clear();
    return Call(
        zrbucketop::kSeekGet, [&](ZrZarnComJob* job) { return ZrPutSeekGet(job, zrpeer::kCurrent, body); },
        [&](ZrZarnComJob* job) {
          int16_t found = 0;
          if (job->GetData(&found, kZrTypeShort, 1) != 0 || found < 0) return;
          refs.resize(static_cast<size_t>(found));
          if (found > 0 && job->GetData(refs.data(), kZrTypeRef, static_cast<uint32_t>(found)) != 0) return;
          while (job->GetJob()->length > 0) {
            ZrObjId id, bufferId;
            int16_t classNumber = 0;
            uint32_t word = 0, length = 0;
            MemFile image(0, 64);
            if (job->GetData(&id, kZrTypeObjId, 1) != 0 || job->GetData(&classNumber, kZrTypeShort, 1) != 0 ||
                job->GetData(&word, kZrTypeDWord, 1) != 0 || job->GetData(&bufferId, kZrTypeObjId, 1) != 0 ||
                job->GetDataMf(image, length, 0) != 0)
              return;
            if (classNumber == bucketdb::kNodeNumber && length > 0) delivered.push_back(id);
          }
        });
  }
  // Lookup of `groups` one-component groups of long keys.
  int Lookup(uint32_t cursor, uint32_t groups, std::vector<ZrRef>& refs) {
    refs.clear();
    return Call(
        zrbucketop::kLookup,
        [&](ZrZarnComJob* job) {
          std::vector<int32_t> keys(groups, 7);
          std::vector<ZrSrchSpec> specs(groups);
          std::vector<ZrSearchCriteria> criteria(groups);
          for (uint32_t i = 0; i < groups; ++i) {
            specs[i].type = kZrTypeLong;
            specs[i].value = &keys[i];
            criteria[i].keys = &specs[i];
          }
          ZrLookupRequest body(nullptr);
          body.cursor = cursor;
          body.groups = criteria.data();
          body.groupCount = groups;
          return ZrPutLookup(job, body);
        },
        [&](ZrZarnComJob* job) {
          uint32_t k = 0;
          if (job->GetData(&k, kZrTypeDWord, 1) != 0 || k > 16) return;
          refs.resize(k);
          if (k > 0) job->GetData(refs.data(), kZrTypeRef, k);
        });
  }

  // Open to the tests, because some have to log in or send a request of another service before or
  // beside the bucket's own calls.
  RawClient raw;
  uint32_t transaction = 0;
  // Call and Send address whatever number stands here; a test can overwrite it to talk to another
  // bucket over the same link.
  uint32_t bucket = 0;
};

// Reduces a reference to whether it names an object, so the expected texts do not depend on the
// identifiers the database hands out.
std::string Low(const ZrRef& ref) { return ref.id.low != 0 || ref.id.high != 0 ? "obj" : "zero"; }

}  // namespace

TEST(ServBucket, CursorsReadAndDeliverTheirObjects) {
  std::string out = WithNodeServer(kConfig, {10, 20, 30, 40, 50}, [](ZrMainServer& server, const TempDir& dir) {
    BucketClient a;
    std::string text = a.Open(server, dir);
    uint32_t cursor = 0;
    const int created = a.Create(0, cursor);
    // Both 0, the server's answer for no cursor, and 0xBAD, the mark of an unread reply, have to
    // be excluded before the number counts as a cursor.
    text += " create=" + N(created) + (cursor != 0 && cursor != 0xBAD ? ":numbered" : ":none");
    // Twenty wanted, five there; each comes with its object.
    std::vector<ZrRef> refs;
    std::vector<ZrObjId> delivered;
    const int got = a.SeekGet(cursor, 20, refs, delivered);
    text += " seekget=" + N(got) + ":" + N(refs.size()) + "/" + N(delivered.size());
    bool same = refs.size() == delivered.size();
    // Compares pair by pair, so the objects must arrive in the order of their references and not
    // merely in the same number.
    for (size_t i = 0; same && i < refs.size(); ++i) same = refs[i].id == delivered[i];
    text += same ? " same" : " different";
    // One wanted: the handler's own reference.
    const int one = a.SeekGet(cursor, 1, refs, delivered);
    text += " one=" + N(one) + ":" + N(refs.size()) + "/" + N(delivered.size());
    ZrRef ref;
    const int read = a.SeekRd(cursor, ref);
    text += " seekrd=" + N(read) + ":" + Low(ref);
    // The number of entries of the all-set.
    uint32_t count = 0;
    int16_t index = 0;
    // This request names the index and not a cursor, so its 5 is the size of index 0, whatever the
    // cursor has been used for.
    const int num = a.Call(
        zrbucketop::kGetNum, [&](ZrZarnComJob* job) { return job->PutData(&index, kZrTypeShort, 1); },
        [&](ZrZarnComJob* job) { job->GetData(&count, kZrTypeDWord, 1); });
    text += " num=" + N(num) + ":" + N(count);
    // BkGet of the first node: its reference, class number and buffer.
    if (!refs.empty()) {
      // The list now holds the single reference of the last SeekGet. It is copied because the
      // reply is compared with it after the call.
      const ZrRef wanted = refs[0];
      ZrRef back;
      int16_t classNumber = 0;
      uint32_t length = 0;
      const int code = a.Call(
          zrbucketop::kGet,
          [&](ZrZarnComJob* job) {
            const int16_t further = 0;
            int r = job->PutData(&wanted, kZrTypeRef, 1);
            if (r == 0) r = job->PutData(static_cast<const ZrLockSpec*>(nullptr), nullptr);
            if (r == 0) r = job->PutData(static_cast<const ZrLockSpec*>(nullptr), nullptr);
            if (r == 0) r = job->PutData(&further, kZrTypeShort, 1);
            return r;
          },
          [&](ZrZarnComJob* job) {
            uint32_t word = 0;
            ZrObjId id;
            MemFile image(0, 64);
            // The image is read only when the four fields before it were; otherwise the length
            // stays 0 and the text says "none".
            if (job->GetData(&back, kZrTypeRef, 1) == 0 && job->GetData(&classNumber, kZrTypeShort, 1) == 0 &&
                job->GetData(&word, kZrTypeDWord, 1) == 0 && job->GetData(&id, kZrTypeObjId, 1) == 0)
              job->GetDataMf(image, length, 0);
          });
      text += " get=" + N(code) + ":" + (back.id == wanted.id ? "same" : "other") + ":" + N(classNumber) +
              (length > 0 ? ":image" : ":none");
    }
    // Without a transaction a cursor is not made.
    uint32_t none = 0;
    // The answer is -4004 with a number of 0. As Create had set 0xBAD before, the 0 shows that the
    // server does reply and names no cursor.
    const int refused = a.Create(0, none, 0);
    text += " no-txn=" + N(refused) + ":" + N(none);
    return text;
  });
  EXPECT_EQ(out, "0,0 bucket create=0:numbered seekget=0:5/5 same one=0:1/1 seekrd=0:obj num=0:5 get=0:same:100:image no-txn=-4004:0");
}

// The all-set hands no key back: whatever room the client gives, the
// reply carries the key length 0 and no key bytes. A member index answers
// its key.
TEST(ServBucket, SeekRdAnswersTheKeyOfMemberIndexesOnly) {
  std::string out = WithNodeServer(kConfig, {10, 20}, [](ZrMainServer& server, const TempDir& dir) {
    BucketClient a;
    std::string text = a.Open(server, dir);
    for (int16_t index : {0, 1}) {
      uint32_t cursor = 0;
      text += " index" + N(index) + "=" + N(a.Create(index, cursor));
      for (uint32_t capacity : {1u, 4u, 256u}) {
        ZrRef ref;
        uint32_t length = 0, left = 0;
        std::vector<unsigned char> key;
        const int code = a.SeekRdKey(cursor, capacity, ref, length, key, left);
        text += " " + N(capacity) + ":" + N(code) + ":" + Low(ref) + ":" + N(length) + ":" + N(left);
        for (unsigned char byte : key) text += "," + N(byte);
      }
    }
    return text;
  });
  EXPECT_EQ(out, "0,0 bucket index0=0 1:0:obj:0:0 4:0:obj:0:0 256:0:obj:0:0 index1=0 1:0:obj:1:0,10 "
                 "4:0:obj:4:0,10,0,0,0 256:0:obj:4:0,10,0,0,0");
}

// Clients that ask at once for a bucket the server has not made yet: the
// threads that make it race, the database keeps one of the buckets made
// and the others go again. Every client gets the number of the one kept,
// which serves its cursor; a client asking later gets the same number.
TEST(ServBucket, ClientsAskingAtOnceForANewBucketAllGetTheOneTheDatabaseKeeps) {
  std::string out = WithNodeServer(kConfig, {10, 20, 30}, [](ZrMainServer& server, const TempDir& dir) {
    constexpr int kClients = 8;
    std::string text;
    std::vector<BucketClient> clients(kClients);
    for (auto& client : clients) {
      const std::string opened = client.raw.ConnectAndOpen(server, dir);
      client.raw.Register(client.transaction);
      if (opened != "0,0") text += " open=" + opened;
    }
    std::atomic<int> waiting{kClients};
    std::vector<std::thread> threads;
    for (auto& client : clients)
      threads.emplace_back([&] {
        --waiting;
        while (waiting.load() > 0) std::this_thread::yield();
        client.raw.Client().GetRegistration(ZR_COMREG_BUCKET, ZrString(bucketdb::kNodeIndexFile), client.bucket);
      });
    for (auto& thread : threads) thread.join();
    int others = 0, serving = 0;
    for (auto& client : clients) {
      if (client.bucket == 0 || client.bucket != clients[0].bucket) ++others;
      uint32_t cursor = 0;
      std::vector<ZrRef> refs;
      std::vector<ZrObjId> delivered;
      if (client.Create(0, cursor) == 0 && client.SeekGet(cursor, 10, refs, delivered) == 0 && refs.size() == 3)
        ++serving;
    }
    BucketClient late;
    late.Open(server, dir);
    text += " others=" + N(others) + " serving=" + N(serving) +
            (late.bucket == clients[0].bucket && late.bucket != 0 ? " late=same" : " late=other");
    return text;
  });
  EXPECT_EQ(out, " others=0 serving=8 late=same");
}

// A cursor that its client leaves open goes with the client's transaction:
// the registry asks the cursor's bucket to release it, so that the cursor's
// position in its index goes too, and the process's extents count what is
// still open. The cursor's number serves nothing afterwards.
TEST(ServBucket, ACursorLeftOpenGoesThroughItsBucketWithItsTransaction) {
  std::string out = WithNodeServer(kConfig, {10, 20}, [](ZrMainServer& server, const TempDir& dir) {
    BucketClient a;
    std::string text = a.Open(server, dir);
    const int32_t before = Statistics()->Value(110);
    uint32_t cursors[2] = {};
    for (uint32_t& cursor : cursors) text += " create=" + N(a.Create(0, cursor));
    text += " open=" + N(Statistics()->Value(110) - before);
    text += " deregister=" + N(a.raw.Deregister(a.transaction));
    uint32_t again = 0;
    text += " renew=" + N(a.raw.Register(again));
    for (uint32_t cursor : cursors) {
      const int code = a.Call(
          zrbucketop::kSeekRd,
          [&](ZrZarnComJob* job) {
            ZrSeekRdRequest body;
            body.cursor = cursor;
            return ZrPutSeekRd(job, zrpeer::kCurrent, body);
          },
          nullptr, again);
      text += " seekrd=" + N(code);
    }
    // Read once the client's later requests were answered: the worker gives
    // a request's transaction back after its reply.
    text += " left=" + N(Statistics()->Value(110) - before);
    return text;
  });
  EXPECT_EQ(out, "0,0 bucket create=0 create=0 open=2 deregister=0 renew=0 seekrd=-2516 seekrd=-2516 left=0");
}

TEST(ServBucket, CursorsBelongToTheirClient) {
  std::string out = WithNodeServer(kConfig, {10, 20}, [](ZrMainServer& server, const TempDir& dir) {
    BucketClient a, b;
    std::string text = a.Open(server, dir) + " " + b.Open(server, dir);
    uint32_t cursor = 0;
    a.Create(0, cursor);
    ZrRef ref;
    {
      // The call stands in a statement of its own because it fills the reference that the next
      // line prints. In one expression the order of the two would not be fixed.
      const int code = a.SeekRd(cursor, ref);
      text += " a=" + N(code) + ":" + Low(ref);
    }
    // B names A's cursor: unknown to B.
    {
      const int code = b.SeekRd(cursor, ref);
      text += " b=" + N(code) + ":" + Low(ref);
    }
    std::vector<ZrRef> refs;
    std::vector<ZrObjId> delivered;
    {
      // The list remains empty: for a foreign cursor not even references are handed out, just the
      // code -2516.
      const int code = b.SeekGet(cursor, 5, refs, delivered);
      text += " b-get=" + N(code) + ":" + N(refs.size());
    }
    // B's delete of it changes nothing; A's cursor still works.
    const uint32_t number = cursor;
    b.Send(zrbucketop::kDeleteCru, [&](ZrZarnComJob* job) { return job->PutData(&number, kZrTypeDWord, 1); });
    {
      const int code = a.SeekRd(cursor, ref);
      text += " a-after=" + N(code) + ":" + Low(ref);
    }
    // A lookup through an unknown cursor: two zero references and -2516.
    {
      // Even when refused, the reply holds one reference per group, so the two groups give
      // "2,zero,zero" and the client can read its usual layout.
      const int code = b.Lookup(cursor, 2, refs);
      text += " lookup=" + N(code) + ":" + N(refs.size());
    }
    for (const ZrRef& r : refs) text += "," + Low(r);
    // A's own delete is one-way; the cursor is gone afterwards.
    a.Send(zrbucketop::kDeleteCru, [&](ZrZarnComJob* job) { return job->PutData(&number, kZrTypeDWord, 1); });
    // The code is the same -2516 that B got: to a client, a deleted cursor and one of somebody
    // else look alike.
    text += " gone=" + N(a.SeekRd(cursor, ref));
    // The cursor number is no bucket for Convert.
    const uint32_t rate = 0;
    // The first word of the body names a bucket to convert to. A number that belongs to none is
    // refused with the unknown-number code -2516.
    text += " convert=" + N(a.Call(zrbucketop::kConvert, [&](ZrZarnComJob* job) {
      int r = job->PutData(&number, kZrTypeDWord, 1);
      return r != 0 ? r : job->PutData(&rate, kZrTypeDWord, 1);
    }));
    return text;
  });
  EXPECT_EQ(out,
            "0,0 bucket 0,0 bucket a=0:obj b=-2516:zero b-get=-2516:0 a-after=0:obj lookup=-2516:2,zero,zero "
            "gone=-2516 convert=-2516");
}

namespace {

std::atomic<ZrClient*> servedClient{nullptr};
// Phase 0 alone stores the pointer, and a current process that is no ZrClient stores null, which
// the test checks before it goes on to the database.
void RememberServedClient(int phase) {
  if (phase == 0) servedClient = dynamic_cast<ZrClient*>(ZrGetCurrentProcess());
}

// A bucket of the served database that makes no cursor: index 2 reports
// -2005, every other index reports nothing.
class NoCursorBucket : public ZrLocalBucket {
 public:
  explicit NoCursorBucket(ZrBase* base) : ZrLocalBucket(nullptr, base) {}
  // The error is written for index 2 only and stays untouched otherwise, so the server has to tell
  // "no cursor" from the null pointer and not from the code.
  ZrBucketCru* CreateCursor(ZrTransactionResource*, int* error, int16_t indexNumber) override {
    if (indexNumber == 2 && error != nullptr) *error = -2005;
    return nullptr;
  }
};

}  // namespace

// A cursor the bucket did not make for an index of 0 or below is the index
// fault -2039; for a higher index the bucket's own answer stands. The
// cursor number is 0 each time.
TEST(ServBucket, ACursorNotMadeForIndexZeroOrBelowIsAnIndexFault) {
  std::string out = WithNodeServer(kConfig, {10}, [](ZrMainServer& server, const TempDir& dir) {
    BucketClient a;
    ZrClient::SetRequestHook(&RememberServedClient);
    std::string text = a.Open(server, dir);
    ZrClient::SetRequestHook(nullptr);
    ZrClient* client = servedClient;
    ZrBase* base = client != nullptr && client->CurrentEntry() != nullptr ? client->CurrentEntry()->base : nullptr;
    if (base == nullptr) return text + " no base";
    // Built on the database object the server itself has open, reached through the client's entry.
    // A bucket on another ZrBase would not be found under its number by this client's requests.
    NoCursorBucket bucket(base);
    if (bucket.GetServBucket() == nullptr) return text + " not served";
    // From here on the client's requests go to the test bucket and no longer to the node bucket
    // found by Open.
    a.bucket = bucket.GetRegistrationNumber();
    // The four cases: 0 and -1 turn into -2039; 1, where the bucket reports nothing, gives code 0
    // with cursor number 0; 2 passes on the bucket's -2005. A code of 0 alone therefore does not
    // prove that there is a cursor.
    for (int16_t index : {0, -1, 1, 2}) {
      uint32_t cursor = 0;
      const int code = a.Create(index, cursor);
      text += " " + N(index) + "=" + N(code) + ":" + N(cursor);
    }
    return text;
  });
  EXPECT_EQ(out, "0,0 bucket 0=-2039:0 -1=-2039:0 1=0:0 2=-2005:0");
}

namespace {

// The forgetting of an object that a request holds, started on another
// thread from the request's own thread once the handler holds the object:
// `waited` tells that the forgetting waited for the hold, `ended` that it
// was over before the handler went on.
std::mutex heldLock;
std::condition_variable heldChanged;
std::function<void()> forgetHeld;
std::thread forgetter;
bool forgetWaited = false;
bool forgetEnded = false;
bool forgetEndedFirst = false;  // before the handler went on
std::atomic<bool> forgetArmed{false};

void ForgetWaited(const ZrComReg*) {
  std::lock_guard<std::mutex> hold(heldLock);
  forgetWaited = true;
  heldChanged.notify_all();
}

void ForgetWhileHeld(const ZrComReg*) {
  if (!forgetArmed.exchange(false)) return;
  forgetter = std::thread([] {
    forgetHeld();
    std::lock_guard<std::mutex> hold(heldLock);
    forgetEnded = true;
    heldChanged.notify_all();
  });
  std::unique_lock<std::mutex> hold(heldLock);
  heldChanged.wait(hold, [] { return forgetWaited || forgetEnded; });
  forgetEndedFirst = forgetEnded;
}

}  // namespace

// A cursor that a request reads through, the source bucket of a
// conversion and a bucket that a lookup by name found stay while the
// handler uses them: the end of the cursor's transaction (another of the
// client's transactions) and the buckets' unregistration, made on another
// thread once the handler holds them, wait until the handler is done (before, they went on at once and
// the handler read what they had deleted); the cursor reads its object,
// then it is gone with the extents it counted.
TEST(ServBucket, WhatAHandlerFoundStaysUntilItIsDone) {
  std::string out = WithNodeServer(kConfig, {10, 20}, [](ZrMainServer& server, const TempDir& dir) {
    BucketClient a;
    ZrClient::SetRequestHook(&RememberServedClient);
    std::string text = a.Open(server, dir);
    ZrClient::SetRequestHook(nullptr);
    ZrClient* client = servedClient;
    ZrBase* base = client != nullptr && client->CurrentEntry() != nullptr ? client->CurrentEntry()->base : nullptr;
    auto* registry = base != nullptr ? dynamic_cast<ZrComRegTable*>(base->GetZrCRMgr()) : nullptr;
    if (registry == nullptr) return text + " no registry";
    ZrComRegTable::SetUseWaitHook(&ForgetWaited);
    ZrServerBucket::SetFoundHook(&ForgetWhileHeld);
    auto run = [&](const char* name, const std::function<void()>& forget, const std::function<int()>& request) {
      {
        std::lock_guard<std::mutex> hold(heldLock);
        forgetWaited = forgetEnded = forgetEndedFirst = false;
      }
      forgetHeld = forget;
      forgetArmed = true;
      const int code = request();
      if (forgetter.joinable()) forgetter.join();
      text += std::string(" ") + name + "=" + N(code) + (forgetWaited ? ":waited" : ":not-waited") +
              (forgetEndedFirst ? ":ended-first" : ":after");
    };

    // The cursor, made in the client's second transaction and read through
    // in its first.
    uint32_t second = 0;
    text += " second=" + N(a.raw.Register(second));
    const int32_t before = Statistics()->Value(110);
    uint32_t cursor = 0;
    text += " create=" + N(a.Create(0, cursor, second));
    ZrRef ref;
    run(
        "seekrd",
        [&] { registry->ReleaseTransaction(ZR_COMREG_BUCKET_CRU, registry->BoundTransaction(cursor)); },
        [&] {
          const int code = a.SeekRd(cursor, ref);
          return code != 0 ? code : ref.id.low != 0 || ref.id.high != 0 ? 0 : -1;
        });
    text += " gone=" + N(a.SeekRd(cursor, ref)) + " left=" + N(Statistics()->Value(110) - before);

    // The source bucket of a conversion: a second bucket of the node class.
    ZrComReg* served = nullptr;
    registry->FindRegistration(a.bucket, served, 0);
    auto* nodes = dynamic_cast<ZrLocalBucket*>(served);
    if (nodes == nullptr || nodes->GetDesc() == nullptr) return text + " no node bucket";
    auto* source = new ZrLocalBucket(nodes->GetDesc(), base);
    const uint32_t number = source->GetRegistrationNumber();
    text += number != 0 ? " source" : " no-source";
    run(
        "convert", [&] { registry->UnRegisterService(source); },
        [&] {
          const uint32_t rate = 0;
          return a.Call(zrbucketop::kConvert, [&](ZrZarnComJob* job) {
            int r = job->PutData(&number, kZrTypeDWord, 1);
            return r != 0 ? r : job->PutData(&rate, kZrTypeDWord, 1);
          });
        });
    delete source;
    ZrServerBucket::SetFoundHook(nullptr);

    // The bucket that a lookup by name found, while its index list is read
    // (last: the node bucket is unregistered).
    ZrComRegTable::SetBucketHeldHook(&ForgetWhileHeld);
    run(
        "find", [&] { registry->UnRegisterService(nodes); },
        [&] {
          uint32_t found = 0;
          const int code = registry->FindService(ZR_COMREG_BUCKET, ZrString(bucketdb::kNodeIndexFile), found);
          return code != 0 ? code : found == a.bucket ? 0 : -1;
        });
    ZrComRegTable::SetBucketHeldHook(nullptr);
    ZrComRegTable::SetUseWaitHook(nullptr);
    return text;
  });
  EXPECT_EQ(out,
            "0,0 bucket second=0 create=0 seekrd=0:waited:after gone=-2516 left=0 source "
            "convert=0:waited:after find=0:waited:after");
}

// A request without a transaction on a bucket holds the bucket from the
// request switch on, before the bucket's handler takes the base's lock;
// the close of the database, sent meanwhile by the client's other worker,
// takes that lock exclusively and deletes the buckets. The close now waits
// for the request's hold before it takes the lock, the request is answered
// as it is alone, and the close then closes the database (before, the
// close waited under the lock for the hold, in the bucket's unregistration,
// and the request for the lock: neither ever answered). The connection
// goes on serving.
TEST(ServBucket, ARequestAndACloseOfItsDatabaseDoNotWaitForEachOther) {
  std::string out = WithNodeServer(kConfig, {10, 20}, [](ZrMainServer& server, const TempDir& dir) {
    BucketClient a;
    ZrClient::SetRequestHook(&RememberServedClient);
    std::string text = a.Open(server, dir);
    ZrClient::SetRequestHook(nullptr);
    ZrClient* client = servedClient;
    const int16_t dbid = client != nullptr && client->CurrentEntry() != nullptr ? client->CurrentEntry()->dbId : -1;
    text += " worker=" + N(AddWorker(a.raw));
    auto count = [&](uint32_t& number) {
      int16_t index = 0;
      number = 0xBAD;
      return a.Call(
          zrbucketop::kGetNum, [&](ZrZarnComJob* job) { return job->PutData(&index, kZrTypeShort, 1); },
          [&](ZrZarnComJob* job) { job->GetData(&number, kZrTypeDWord, 1); }, 0);
    };
    uint32_t alone = 0;
    text += " alone=" + N(count(alone)) + ":" + N(alone);
    text += RequestWhileClosing(
        ZR_COMREG_BUCKET, [&] { return CloseRequest(a.raw, dbid); },
        [&] {
          uint32_t counted = 0;
          const int code = count(counted);
          return " held=" + N(code) + ":" + N(counted == alone);
        },
        "a request holding its bucket and the close of its database");
    text += " event=" + N(a.raw.Call(0x1006, 0));
    return text;
  });
  EXPECT_EQ(out, "0,0 bucket worker=2 alone=0:0 held=0:1 waited close=0 event=0");
}

// The request switch reads the registry of the client's database and then
// holds the object a request addresses; a close of the database sent by
// the client's other worker in between now waits at its letting the base
// go until the request holds its bucket, then for the hold, and the
// request is answered as it is alone (before, the close went through,
// deleting the base and its registry, and the request took its hold in the
// deleted registry). The connection goes on serving.
TEST(ServBucket, ACloseBetweenARequestsLookupAndItsHoldWaitsForTheHold) {
  std::string out = WithNodeServer(kConfig, {10, 20}, [](ZrMainServer& server, const TempDir& dir) {
    BucketClient a;
    ZrClient::SetRequestHook(&RememberServedClient);
    std::string text = a.Open(server, dir);
    ZrClient::SetRequestHook(nullptr);
    ZrClient* client = servedClient;
    const int16_t dbid = client != nullptr && client->CurrentEntry() != nullptr ? client->CurrentEntry()->dbId : -1;
    text += " worker=" + N(AddWorker(a.raw));
    auto count = [&](uint32_t& number) {
      int16_t index = 0;
      number = 0xBAD;
      return a.Call(
          zrbucketop::kGetNum, [&](ZrZarnComJob* job) { return job->PutData(&index, kZrTypeShort, 1); },
          [&](ZrZarnComJob* job) { job->GetData(&number, kZrTypeDWord, 1); }, 0);
    };
    uint32_t alone = 0;
    text += " alone=" + N(count(alone)) + ":" + N(alone);
    text += RequestWhileLookingUp(
        [&] { return CloseRequest(a.raw, dbid); },
        [&] {
          uint32_t counted = 0;
          const int code = count(counted);
          return " held=" + N(code) + ":" + N(counted == alone);
        },
        "a request between its lookup and its hold and the close of its database");
    text += " event=" + N(a.raw.Call(0x1006, 0));
    return text;
  });
  EXPECT_EQ(out, "0,0 bucket worker=2 alone=0:0 held=0:1 waited close=0 event=0");
}

// The registration service's request (a bucket looked up by name) works on
// the registry and the base as any request does: the close of the database
// that the client's other worker sends while it is held now waits for it,
// and the lookup answers the bucket as it does alone (before, the service
// was not held: the close went on, deleted the base and the registry, and
// the lookup worked in them deleted). The connection goes on serving.
TEST(ServBucket, ARegistrationAndACloseOfItsDatabaseDoNotOverlap) {
  std::string out = WithNodeServer(kConfig, {10, 20}, [](ZrMainServer& server, const TempDir& dir) {
    BucketClient a;
    ZrClient::SetRequestHook(&RememberServedClient);
    std::string text = a.Open(server, dir);
    ZrClient::SetRequestHook(nullptr);
    ZrClient* client = servedClient;
    const int16_t dbid = client != nullptr && client->CurrentEntry() != nullptr ? client->CurrentEntry()->dbId : -1;
    text += " worker=" + N(AddWorker(a.raw));
    auto lookUp = [&] {
      uint32_t number = 0;
      const int code = a.raw.Client().GetRegistration(ZR_COMREG_BUCKET, ZrString(bucketdb::kNodeIndexFile), number);
      return N(code) + ":" + N(number != 0 && number == a.bucket);
    };
    text += " alone=" + lookUp();
    text += RequestWhileClosing(
        ZR_COMREG_REGISTRATION, [&] { return CloseRequest(a.raw, dbid); }, [&] { return " held=" + lookUp(); },
        "a registration and the close of its database");
    text += " event=" + N(a.raw.Call(0x1006, 0));
    return text;
  });
  EXPECT_EQ(out, "0,0 bucket worker=2 alone=0:1 held=0:1 waited close=0 event=0");
}

TEST(ServBucket, BadInputIsRefusedAndTheServerGoesOn) {
  std::string out = WithNodeServer(kConfig, {10, 20}, [](ZrMainServer& server, const TempDir& dir) {
    BucketClient a;
    // The time-out is shortened to 3 for the one request below that is never answered.
    std::string text = a.Open(server, dir, 3);
    uint32_t cursor = 0;
    a.Create(0, cursor);
    // SearchIndex with a key of 257 bytes.
    std::vector<unsigned char> key(257, 1);
    ZrSearchIndexRequest search;
    search.cursor = cursor;
    search.keyLength = 257;
    search.key = key.data();
    text += " key257=" + N(a.Call(zrbucketop::kSearchIndex, [&](ZrZarnComJob* job) { return ZrPutSearchIndex(job, search); }));
    // SeekRd with a key capacity of 257.
    ZrSeekRdRequest seek;
    seek.cursor = cursor;
    seek.keyCapacity = 257;
    // Here 257 is a capacity, the room wanted for the key in the reply. No key is sent, yet the
    // code is the same -2503 as for the long key.
    text += " cap257=" + N(a.Call(zrbucketop::kSeekRd, [&](ZrZarnComJob* job) {
      return ZrPutSeekRd(job, zrpeer::kCurrent, seek);
    }));
    // SearchGet with a specification of type 50, and one announcing
    // 0x7FFFFFFF values in a short body.
    for (const auto& spec : {std::make_pair(uint8_t{50}, uint32_t{1}), std::make_pair(uint8_t{2}, uint32_t{0x7FFFFFFF})}) {
      const int code = a.Call(zrbucketop::kSearchGet, [&](ZrZarnComJob* job) {
        const int16_t mode = 0, one = 1, count = 1;
        const uint16_t flags = 0;
        const int32_t value = 7;
        // Written field by field, since the type byte and the count must disagree with the data:
        // whatever the count says, a single long follows. In the second case 0x7FFFFFFF values are
        // announced and four bytes are there.
        int r = job->PutData(&cursor, kZrTypeDWord, 1);
        if (r == 0) r = job->PutData(&mode, kZrTypeShort, 1);
        if (r == 0) r = job->PutData(&flags, kZrTypeWord, 1);
        if (r == 0) r = job->PutData(&one, kZrTypeShort, 1);
        if (r == 0) r = job->PutData(&spec.first, kZrTypeByte, 1);
        if (r == 0) r = job->PutData(&spec.second, kZrTypeDWord, 1);
        if (r == 0) r = job->PutData(&value, kZrTypeLong, 1);
        if (r == 0) r = job->PutData(&count, kZrTypeShort, 1);
        if (r == 0) r = job->PutData(static_cast<const ZrLockSpec*>(nullptr), nullptr);
        return r;
      });
      text += " spec" + N(spec.first) + "=" + N(code);
    }
    // A SearchIndex of a good key is read and searched on the all-set.
    search.keyLength = 4;
    // The counterpart of the refusals: the same request object with a length of 4 gives 0, so it
    // was the length that was refused before.
    text += " key4=" + N(a.Call(zrbucketop::kSearchIndex, [&](ZrZarnComJob* job) { return ZrPutSearchIndex(job, search); }));
    ZrRef ref;
    {
      // The cursor made at the start still reads an object, so the refused requests damaged
      // neither it nor the link.
      const int code = a.SeekRd(cursor, ref);
      text += " still=" + N(code) + ":" + Low(ref);
    }
    // A code between the bucket requests that Serve does not serve gets
    // no reply: the wait ends with the client's time-out.
    text += " 401A=" + N(a.Call(0x401A, [](ZrZarnComJob*) { return 0; }));
    // The unanswered request has used up the first client's link, so the server's health is
    // checked through a new one.
    BucketClient b;
    text += " " + b.Open(server, dir, 3);
    // The cursor is not B's, hence -2516. The code matters less than the fact that an answer comes
    // at all.
    text += " b=" + N(b.SeekRd(cursor, ref));
    return text;
  });
  EXPECT_EQ(out,
            "0,0 bucket key257=-2503 cap257=-2503 spec50=-2503 spec2=-2504 key4=0 still=0:obj 401A=-2506 "
            "0,0 bucket b=-2516");
}

// A SelectRange bound is the client's values: one longer than a key (many
// longs, a long text), as lower or upper bound, is refused with -2002 and
// the server goes on serving the cursor.
TEST(ServBucket, ARangeBoundLongerThanAKeyIsRefusedAndTheServerGoesOn) {
  std::string out = WithNodeServer(kConfig, {10, 20}, [](ZrMainServer& server, const TempDir& dir) {
    BucketClient a;
    std::string text = a.Open(server, dir, 3);
    uint32_t cursor = 0;
    a.Create(0, cursor);
    std::vector<int32_t> longs(4096, 7);
    ZrString longText(std::string(8192, 'k').c_str());
    ZrSrchSpec many, textSpec;
    many.type = kZrTypeLong;
    many.value = longs.data();
    many.count = static_cast<uint32_t>(longs.size());
    textSpec.type = kZrTypeString;
    textSpec.value = &longText;
    textSpec.count = 1;
    struct Case {
      const char* name;
      const ZrSrchSpec* spec;
      uint32_t flags;
    };
    const Case cases[] = {{"longs-low", &many, zrrange::kLower},
                          {"longs-high", &many, zrrange::kUpper},
                          {"text-low", &textSpec, zrrange::kLower}};
    for (const Case& c : cases) {
      ZrSelectRangeRequest body(nullptr);
      body.cursor = cursor;
      body.components = 1;
      body.flags = c.flags;
      body.low = body.high = c.spec;
      text += std::string(" ") + c.name + "=" +
              N(a.Call(zrbucketop::kSelectRange, [&](ZrZarnComJob* job) { return ZrPutSelectRange(job, body); }));
    }
    ZrRef ref;
    const int code = a.SeekRd(cursor, ref);
    text += " still=" + N(code) + ":" + Low(ref);
    return text;
  });
  EXPECT_EQ(out, "0,0 bucket longs-low=-2002 longs-high=-2002 text-low=-2002 still=0:obj");
}

TEST(ServBucket, TheThreadsReferenceArrayGrowsOnlyForLargerCounts) {
  // Runs without a server, on the test's own thread. An array left there by earlier code would
  // spoil the capacities below, so it is dropped first.
  ZrServerBucket::FreeThreadRefs();
  EXPECT_EQ(0, ZrServerBucket::ThreadRefsCapacity());
  ZrRef* ten = ZrServerBucket::ThreadRefs(10);
  ASSERT_NE(nullptr, ten);
  EXPECT_EQ(10, ZrServerBucket::ThreadRefsCapacity());
  // A smaller count gives back the same array and leaves the capacity at 10; a pointer from an
  // earlier call stays good as long as nothing larger is asked for.
  EXPECT_EQ(ten, ZrServerBucket::ThreadRefs(5));
  EXPECT_EQ(10, ZrServerBucket::ThreadRefsCapacity());
  // Growth goes to exactly the count asked for, 11, without any reserve. The old pointer is not
  // used after this, as the array may have moved.
  ZrServerBucket::ThreadRefs(11);
  EXPECT_EQ(11, ZrServerBucket::ThreadRefsCapacity());
  ZrServerBucket::FreeThreadRefs();
  EXPECT_EQ(0, ZrServerBucket::ThreadRefsCapacity());
}

TEST(ServBucket, TheBatchesStoreAndDeleteThroughTheServerBucket) {
  std::string out = WithNodeServer(kConfig, {10, 20, 30}, [](ZrMainServer& server, const TempDir& dir) {
    BucketClient a;
    std::string text = a.Open(server, dir);
    uint32_t cursor = 0;
    a.Create(0, cursor);
    std::vector<ZrRef> refs;
    std::vector<ZrObjId> delivered;
    a.SeekGet(cursor, 5, refs, delivered);
    text += " before=" + N(refs.size());
    // The steps below need a first node to delete and compare the count with 3 less 1, so with any
    // other start the text ends here and the comparison fails.
    if (refs.size() != 3) return text;
    // Transmit Collection: one delete of the first node (reference and
    // depth mode), no stores.
    const ZrRef gone = refs[0];
    const int code = a.raw.Call(ZR_COMREG_BUCKET, a.bucket, zrbucketop::kTransmit, a.transaction,
                                [&](ZrZarnComJob* job) {
                                  // The body is one delete entry and an empty list of stores: 1,
                                  // the bucket number, the reference, the depth, 0. The depth
                                  // belongs to the entry, and without it the 0 of the stores would
                                  // be read in its place.
                                  const uint32_t one = 1, none = 0;
                                  int r = job->PutData(&one, kZrTypeDWord, 1);
                                  if (r == 0) r = job->PutData(&a.bucket, kZrTypeDWord, 1);
                                  if (r == 0) r = job->PutData(&gone, kZrTypeRef, 1);
                                  if (r == 0) r = job->PutData(DEEP);
                                  if (r == 0) r = job->PutData(&none, kZrTypeDWord, 1);
                                  return r;
                                });
    text += " transmit=" + N(code);
    uint32_t fresh = 0;
    // A new cursor is made after the delete, so the listing does not rest on anything the first
    // one had gathered before it.
    a.Create(0, fresh);
    a.SeekGet(fresh, 5, refs, delivered);
    bool found = false;
    // The identifier is searched for as well as the count, so the deletion of a wrong node would
    // not pass for the right one.
    for (const ZrRef& ref : refs) found = found || ref.id == gone.id;
    text += " after=" + N(refs.size()) + (found ? ":still-there" : ":deleted");
    return text;
  });
  EXPECT_EQ(out, "0,0 bucket before=3 transmit=0 after=2:deleted");
}

TEST(ServBucket, QueriesRunOnTheServer) {
  std::string out = WithNodeServer(kConfig, {10, 20, 30}, [](ZrMainServer& server, const TempDir& dir) {
    BucketClient a;
    std::string text = a.Open(server, dir);
    uint32_t cursor = 0;
    a.Create(0, cursor);
    const ZrClassId node(bucketdb::kNodeNumber, 0);
    // A constant of 1 holds for each object, so the query finds all three nodes and the count
    // shows how many were visited.
    ZrQuery query(ZrPrefixQuery, 1);
    query.SetConstant(1);
    // A query of the constant true through the cursor, and through a
    // number no cursor has: the query then runs without one.
    for (uint32_t number : {cursor, 0x7777u}) {
      ZrQueryRequest body;
      body.cursor = number;
      body.first = node;
      body.second = node;
      body.queries = &query;
      // 0xFFFF would remain if the reply held no count, which keeps an unread count apart from a
      // query that found nothing.
      uint32_t found = 0xFFFF;
      const int code = a.Call(
          zrbucketop::kQuery, [&](ZrZarnComJob* job) { return ZrPutQuery(job, zrpeer::kCurrent, body); },
          [&](ZrZarnComJob* job) { job->GetData(&found, kZrTypeDWord, 1); });
      text += " query=" + N(code) + ":" + N(found);
    }
    // SetFilter with the query and without one.
    for (ZrQuery* queries : {&query, static_cast<ZrQuery*>(nullptr)}) {
      ZrSetFilterRequest body;
      body.cursor = cursor;
      body.first = node;
      body.second = node;
      body.queries = queries;
      const int code =
          a.Call(zrbucketop::kSetFilter, [&](ZrZarnComJob* job) { return ZrPutSetFilter(job, body); });
      text += " filter=" + N(code);
    }
    return text;
  });
  EXPECT_EQ(out, "0,0 bucket query=0:3 query=0:3 filter=0 filter=0");
}

namespace {

// The class rights of every client that logs in meanwhile: store only, or
// every right.
class Rights : public ZrClassRightsLoader {
 public:
  // Installs itself as the loader and remembers the one before, which the destructor puts back.
  // Objects of this class must therefore end in the reverse order of their making, as scopes do.
  explicit Rights(unsigned short right) : right_(right) { previous_ = ZrSetClassRightsLoader(this); }
  ~Rights() override { ZrSetClassRightsLoader(previous_); }
  // The answer depends on neither the class nor the bucket: while the object lives, whoever asks
  // gets the same right.
  int Load(ZrTransactionResource*, ZrLocalBucket*, ZrClassAccessEntry& entry) override {
    entry.right = right_;
    return 0;
  }

 private:
  unsigned short right_;
  ZrClassRightsLoader* previous_;
};

}  // namespace

TEST(ServBucket, BucketRequestsRunUnderTheClientsUser) {
  std::string out = WithNodeServer(
      kConfig, {10, 20},
      [](ZrMainServer& server, const TempDir& dir) {
        BucketClient a;
        // BucketClient::Open is not used, because the login has to come before the transaction and
        // the bucket lookup. The opening reports 2308 here, the code of a database that still
        // wants a login.
        std::string text = a.raw.ConnectAndOpen(server, dir);
        uint32_t admin = 0;
        a.raw.Client().GetRegistration(0xAA30, ZrString(""), admin);
        const int login = a.raw.Call(0xAA30, admin, 0x3012, 0, [&](ZrZarnComJob* job) {
          ZrLoginRequest body;
          body.user = "KELVOSU";
          ZrString clear("secret");
          body.password = ZrAdmin::Crypt(clear);
          return ZrPutLoginRequest(job, zrcomm::kProtocolVersion, body);
        });
        text += " login=" + N(login);
        a.raw.Register(a.transaction);
        a.raw.Client().GetRegistration(ZR_COMREG_BUCKET, ZrString(bucketdb::kNodeIndexFile), a.bucket);
        uint32_t cursor = 0;
        a.Create(0, cursor);
        // The cursor's references come as they are; the loads the bucket
        // refuses for this user.
        std::vector<ZrRef> refs;
        std::vector<ZrObjId> delivered;
        {
          // The block limits the store-only loader to these two requests. Both need to load nodes
          // and get -2310, with no object delivered.
          Rights rights(ZR_ACCESS_STORE);
          const int code = a.SeekGet(cursor, 5, refs, delivered);
          text += " seekget=" + N(code) + ":" + N(delivered.size());
          // A stand-by reference, so that kGet is sent even if the cursor returned no references;
          // otherwise the first one found is used.
          ZrRef wanted(ZrObjId(0, 1, 0), 0, ZrClassId(bucketdb::kNodeNumber, 0));
          if (!refs.empty()) wanted = refs[0];
          const int get = a.Call(zrbucketop::kGet, [&](ZrZarnComJob* job) {
            const int16_t further = 0;
            int r = job->PutData(&wanted, kZrTypeRef, 1);
            if (r == 0) r = job->PutData(static_cast<const ZrLockSpec*>(nullptr), nullptr);
            if (r == 0) r = job->PutData(static_cast<const ZrLockSpec*>(nullptr), nullptr);
            if (r == 0) r = job->PutData(&further, kZrTypeShort, 1);
            return r;
          });
          text += " get=" + N(get);
        }
        // Another client whose rights let it read loads the nodes; the
        // first one's rights stay its own.
        Rights all(ZR_ACCESS_DELETE | ZR_ACCESS_STORE | ZR_ACCESS_LOAD);
        BucketClient b;
        text += " " + b.raw.ConnectAndOpen(server, dir);
        // The administration number was looked up by A and is used by B as well: it names the
        // server's object and not a client's.
        const int second = b.raw.Call(0xAA30, admin, 0x3012, 0, [&](ZrZarnComJob* job) {
          ZrLoginRequest body;
          body.user = "KELVOSU";
          ZrString clear("secret");
          body.password = ZrAdmin::Crypt(clear);
          return ZrPutLoginRequest(job, zrcomm::kProtocolVersion, body);
        });
        b.raw.Register(b.transaction);
        b.raw.Client().GetRegistration(ZR_COMREG_BUCKET, ZrString(bucketdb::kNodeIndexFile), b.bucket);
        uint32_t own = 0;
        b.Create(0, own);
        const int again = b.SeekGet(own, 5, refs, delivered);
        text += " login=" + N(second) + " granted=" + N(again) + ":" + N(delivered.size());
        // By now the loader would grant everything, yet A still gets -2310: the rights fetched for
        // it in the block above stay with its login.
        const int still = a.SeekGet(cursor, 5, refs, delivered);
        text += " a=" + N(still);
        return text;
      },
      true);
  EXPECT_EQ(out, "0,2308 login=0 seekget=-2310:0 get=-2310 0,2308 login=0 granted=0:2 a=-2310");
}

TEST(ServBucket, TracesOfTheHandlers) {
  std::string out = WithNodeServer(kConfig, {10}, [](ZrMainServer& server, const TempDir& dir) {
    BucketClient a;
    std::string text = a.Open(server, dir);
    server.SetVerbose(10, 0);
    uint32_t cursor = 0;
    a.Create(0, cursor);
    // A delete prints its reference with the depth; without a class number
    // the reference has no class part.
    ZrBkDeleteRequest body;
    body.ref = ZrRef(ZrObjId(7, 5, 3), 0, ZrClassId(bucketdb::kNodeNumber, 0));
    body.depth = DEEP;
    text += " delete=" + N(a.Call(zrbucketop::kDelete, [&](ZrZarnComJob* job) {
      return ZrPutBkDelete(job, zrpeer::kCurrent, body);
    }, nullptr, 0));
    // A store without a transaction answers -4004 with the reference.
    ZrRef back;
    const int stored = a.Call(
        zrbucketop::kStore, [&](ZrZarnComJob* job) { return job->PutData(&body.ref, kZrTypeRef, 1); },
        [&](ZrZarnComJob* job) { job->GetData(&back, kZrTypeRef, 1); }, 0);
    text += " store=" + N(stored) + (back.id == body.ref.id ? ":ref" : ":none");
    body.ref.classId = ZrClassId();
    body.depth = NO_ONDEMAND;
    a.Call(zrbucketop::kDelete, [&](ZrZarnComJob* job) { return ZrPutBkDelete(job, zrpeer::kCurrent, body); },
           nullptr, 0);
    // A class lock and a class watch.
    const ZrLockSpec lock(READvWRITE, FLAT);
    const ZrWatchSpec watch(0x1, FLAT);
    a.Call(zrbucketop::kLockWatch, [&](ZrZarnComJob* job) { return job->PutData(&lock, nullptr); });
    a.Call(zrbucketop::kUnLockWatch, [&](ZrZarnComJob* job) {
      return job->PutData(static_cast<const ZrLockSpec*>(nullptr), &watch);
    });
    server.SetVerbose(0, 0);
    // The worker writes a request's line after its reply, before it takes
    // the next request.
    a.raw.Call(0x1006, 0);
    GetConsole()->flush();
    const std::string console = ReadFile(dir / "console.txt");
    for (const char* expected : {"    CreateCru(0:0x", "[3-5#7,100;DEEP] ", "[3-5#7;NO_ONDEMAND] ", "[100] Lock",
                                 "[100] UWtch"})
      text += console.find(expected) != std::string::npos ? " +" : std::string(" missing:") + expected;
    return text;
  });
  EXPECT_EQ(out, "0,0 bucket delete=-4004 store=-4004:ref + + + + +");
}

// A request addressed to a number that names no service is answered with
// the code at once, not left to the client's time-out: a bucket cursor's
// number (a registered object that serves no requests) gets -2998, a
// number that names nothing -2516, and the client is served on. Neither
// was answered before, and the client's wait ended with its time-out.
TEST(ServBucket, ARequestToANumberOfNoServiceIsAnsweredWithItsCode) {
  std::string out = WithNodeServer(kConfig, {10, 20}, [](ZrMainServer& server, const TempDir& dir) {
    BucketClient a;
    std::string text = a.Open(server, dir, 3);
    uint32_t cursor = 0;
    text += " create=" + N(a.Create(0, cursor));
    ZrSeekRdRequest seek;
    seek.cursor = cursor;
    auto body = [&](ZrZarnComJob* job) { return ZrPutSeekRd(job, zrpeer::kCurrent, seek); };
    struct Case {
      const char* name;
      uint16_t kind;
      uint32_t number;
    };
    const Case cases[] = {
        {"cursor", ZR_COMREG_BUCKET_CRU, cursor},
        {"cursor-as-bucket", ZR_COMREG_BUCKET, cursor},
        {"unknown", ZR_COMREG_BUCKET, 0x7FFFFF00},
        {"zero", ZR_COMREG_BUCKET, 0},
    };
    for (const Case& c : cases)
      text += std::string(" ") + c.name + "=" + N(a.raw.Call(c.kind, c.number, zrbucketop::kSeekRd, a.transaction, body));
    ZrRef ref;
    text += " still=" + N(a.SeekRd(cursor, ref));
    return text;
  });
  EXPECT_EQ(out, "0,0 bucket create=0 cursor=-2998 cursor-as-bucket=-2998 unknown=-2516 zero=-2516 still=0");
}
