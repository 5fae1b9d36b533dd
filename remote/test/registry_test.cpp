// The registry of served objects: numbers, the remembered registrations,
// names, transaction-bound releases, and the registration request 0x2001
// served over the loopback pipe.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#include "commtest.h"
#include "zroperations.h"

using namespace commtest;

namespace {

// Checks the registry in two ways: the plain tests call it directly without a session, and the
// RegistrationTest fixture hooks it to a server session and asks over the pipe. Served counts its
// destructions in a static, which shows how many objects a release deleted, while Registry keeps
// the buckets it makes on demand and deletes them itself. The fixture's Register plays both ends
// of one request in turn: the client sends, the server receives and serves, the client reads the
// reply. Served objects on a test's stack are unregistered before they go out of scope, since the
// registry outlives them.
class Served : public ZrComReg {
 public:
  Served(unsigned short kind, const char* name = "") : ZrComReg(nullptr, kind), name_(name) {}
  ~Served() override { ++destroyed; }
  static int destroyed;

 protected:
  void GetName1(ZrString& name) override { name = name_.c_str(); }

 private:
  std::string name_;
};
int Served::destroyed = 0;

// A registry whose database makes buckets by registering a served object
// (once a name, as a database keeps one bucket a class), and whose buckets
// refuse to release the cursors named "busy".
class Registry : public ZrComRegTable {
 public:
  explicit Registry(ZrBase* base) : ZrComRegTable(base) {}
  ~Registry() override {
    for (Served* object : made) delete object;
  }
  std::vector<Served*> made;
  // Buckets the database has besides those it made here (not owned).
  std::vector<ZrComReg*> kept;
  int demanded = 0;  // buckets made

 protected:
  int DemandBucket(const ZrString& name, ZrComReg*& bucket) override {
    std::vector<ZrComReg*> buckets(kept);
    buckets.insert(buckets.end(), made.begin(), made.end());
    for (ZrComReg* object : buckets) {
      ZrString held;
      object->GetRegistrationName(held);
      if (std::string(held.StrGet()) == name.StrGet()) {
        bucket = object;
        return 0;
      }
    }
    ++demanded;
    made.push_back(new Served(ZR_COMREG_BUCKET, name.StrGet()));
    bucket = made.back();
    return RegisterService(made.back());
  }
  int ReleaseCursor(ZrComReg* cursor, bool& deleted) override {
    deleted = false;
    ZrString name;
    cursor->GetRegistrationName(name);
    return std::string(name.StrGet()) == "busy" ? 1 : 0;
  }
};

// Registrations made while one of these lives are bound to its key. The destructor sets 0, not the
// earlier key, so scopes must not be nested.
struct TransactionKey {
  explicit TransactionKey(uintptr_t key) { ZrComRegTable::CurrentTransactionKey() = key; }
  ~TransactionKey() { ZrComRegTable::CurrentTransactionKey() = 0; }
};

TEST(Registry, NumbersZeroAndOneAreNeverGivenAndNoneIsReusedWhileLive) {
  Registry registry(nullptr);
  ZrComReg* found = nullptr;
  EXPECT_EQ(registry.FindRegistration(1, found, 0), 0);
  EXPECT_EQ(found, registry.GetRegistrationService());
  EXPECT_EQ(found->GetKind(), 0xAA20);
  EXPECT_EQ(registry.FindRegistration(0, found, 0), -2516);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(registry.FindRegistration(99, found, 0), -2516);

  Served a(ZR_COMREG_BUCKET, "a"), b(ZR_COMREG_BUCKET, "b"), c(ZR_COMREG_BUCKET_CRU);
  registry.kept = {&a, &b};
  ASSERT_EQ(registry.RegisterService(&a), 0);
  ASSERT_EQ(registry.RegisterService(&b), 0);
  ASSERT_EQ(registry.RegisterService(&c), 0);
  EXPECT_GT(a.GetRegistrationNumber(), 1u);
  EXPECT_NE(a.GetRegistrationNumber(), b.GetRegistrationNumber());
  EXPECT_NE(b.GetRegistrationNumber(), c.GetRegistrationNumber());
  EXPECT_EQ(registry.RegisterService(&a), -2005);
  EXPECT_EQ(registry.FindRegistration(b.GetRegistrationNumber(), found, 0), 0);
  EXPECT_EQ(found, &b);

  uint32_t number = 0;
  EXPECT_EQ(registry.FindService(ZR_COMREG_BUCKET, ZrString("b"), number), 0);
  EXPECT_EQ(number, b.GetRegistrationNumber());
  EXPECT_EQ(registry.FindService(ZR_COMREG_BUCKET_CRU, ZrString(""), number), -2516);  // cursors by number only
  EXPECT_EQ(number, 0u);

  const uint32_t old = a.GetRegistrationNumber();
  EXPECT_EQ(registry.UnRegisterService(&a), 0);
  EXPECT_EQ(a.GetRegistrationNumber(), 0u);
  EXPECT_EQ(registry.UnRegisterService(&a), -2516);
  EXPECT_EQ(registry.FindRegistration(old, found, 0), -2516);
  EXPECT_EQ(registry.FindRegistration(c.GetRegistrationNumber(), found, 1), 0);  // and removed
  EXPECT_EQ(registry.Count(), 1u);
  registry.UnRegisterService(&b);
}

// A registration found once is found again, and every change answers at
// once: an object unregistered, removed by its finding, released with its
// transaction or unregistered on another thread is found no more, and a
// number of one table never answers for another table, nor for a table
// made where an ended one was.
TEST(Registry, ALookupAnswersAsTheTableStandsAfterEveryChange) {
  ZrComReg* found = nullptr;
  auto find = [&](Registry& registry, uint32_t number) {
    found = nullptr;
    return registry.FindRegistration(number, found, 0);
  };
  Registry registry(nullptr), other(nullptr);
  Served a(ZR_COMREG_BUCKET, "a"), b(ZR_COMREG_BUCKET, "b"), c(ZR_COMREG_BUCKET_CRU), d(ZR_COMREG_BUCKET, "d");
  ASSERT_EQ(registry.RegisterService(&a), 0);
  ASSERT_EQ(other.RegisterService(&b), 0);
  const uint32_t number = a.GetRegistrationNumber();
  ASSERT_EQ(b.GetRegistrationNumber(), number);  // each table counts from its own start
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(find(registry, number), 0);
    EXPECT_EQ(found, &a);
    EXPECT_EQ(find(other, number), 0);
    EXPECT_EQ(found, &b);
  }
  EXPECT_EQ(find(registry, number), 0);
  EXPECT_EQ(registry.UnRegisterService(&a), 0);
  EXPECT_EQ(find(registry, number), -2516);
  EXPECT_EQ(found, nullptr);

  ASSERT_EQ(registry.RegisterService(&c), 0);
  EXPECT_EQ(find(registry, c.GetRegistrationNumber()), 0);
  EXPECT_EQ(registry.FindRegistration(c.GetRegistrationNumber(), found, 1), 0);
  EXPECT_EQ(found, &c);
  EXPECT_EQ(find(registry, c.GetRegistrationNumber()), -2516);

  Served* bound = new Served(ZR_COMREG_BUCKET, "bound");
  {
    TransactionKey key(7);
    ASSERT_EQ(registry.RegisterService(bound), 0);
  }
  const uint32_t boundNumber = bound->GetRegistrationNumber();
  EXPECT_EQ(find(registry, boundNumber), 0);
  EXPECT_EQ(found, bound);
  EXPECT_EQ(registry.ReleaseTransaction(0, 7), 1);
  EXPECT_EQ(find(registry, boundNumber), -2516);

  EXPECT_EQ(find(other, number), 0);
  std::thread([&] { other.UnRegisterService(&b); }).join();
  EXPECT_EQ(find(other, number), -2516);

  alignas(Registry) unsigned char room[sizeof(Registry)];
  auto* first = new (room) Registry(nullptr);
  ASSERT_EQ(first->RegisterService(&d), 0);
  const uint32_t placed = d.GetRegistrationNumber();
  EXPECT_EQ(find(*first, placed), 0);
  first->~Registry();  // ends with the object registered
  auto* second = new (room) Registry(nullptr);
  EXPECT_EQ(find(*second, placed), -2516);
  second->~Registry();
}

// The transaction key is each thread's own: a registration binds to the
// key of the thread that makes it, and only that transaction's end
// releases it.
TEST(Registry, ARegistrationBindsToItsOwnThreadsTransactionKey) {
  Registry registry(nullptr);
  Served mine(ZR_COMREG_BUCKET, "mine"), free(ZR_COMREG_BUCKET, "free");
  Served* theirs = new Served(ZR_COMREG_BUCKET, "theirs");  // its transaction's end deletes it
  TransactionKey key(7);
  ASSERT_EQ(registry.RegisterService(&mine), 0);
  uintptr_t seenThere = 99;
  uintptr_t leftThere = 99;
  std::thread([&] {
    seenThere = ZrComRegTable::CurrentTransactionKey();
    registry.RegisterService(&free);
    TransactionKey there(9);
    registry.RegisterService(theirs);
    leftThere = ZrComRegTable::CurrentTransactionKey();
  }).join();
  EXPECT_EQ(seenThere, 0u);
  EXPECT_EQ(leftThere, 9u);
  EXPECT_EQ(ZrComRegTable::CurrentTransactionKey(), 7u);
  EXPECT_EQ(registry.BoundTransaction(mine.GetRegistrationNumber()), 7u);
  EXPECT_EQ(registry.BoundTransaction(free.GetRegistrationNumber()), 0u);
  const uint32_t theirNumber = theirs->GetRegistrationNumber();
  EXPECT_EQ(registry.BoundTransaction(theirNumber), 9u);

  EXPECT_EQ(registry.ReleaseTransaction(0, 9), 1);
  ZrComReg* found = nullptr;
  EXPECT_EQ(registry.FindRegistration(theirNumber, found, 0), -2516);
  EXPECT_EQ(registry.FindRegistration(mine.GetRegistrationNumber(), found, 0), 0);
  EXPECT_EQ(found, &mine);
  registry.UnRegisterService(&mine);
  registry.UnRegisterService(&free);
}

TEST(Registry, TheSecondAdministrationObjectReplacesTheFirst) {
  // Withdraws the first object in one round and the second in the other. Either way no
  // administration object is found afterwards: removing the second does not bring back the first,
  // and removing the first also ends the lookup of the second.
  for (int which = 0; which < 2; ++which) {
    Registry registry(nullptr);
    Served first(ZR_COMREG_ADMIN), second(ZR_COMREG_ADMIN);
    ASSERT_EQ(registry.RegisterService(&first), 0);
    ASSERT_EQ(registry.RegisterService(&second), 0);
    uint32_t number = 0;
    ASSERT_EQ(registry.FindService(ZR_COMREG_ADMIN, ZrString(""), number), 0);
    EXPECT_EQ(number, second.GetRegistrationNumber());
    EXPECT_EQ(registry.UnRegisterService(which == 0 ? &first : &second), 0);
    EXPECT_EQ(registry.FindService(ZR_COMREG_ADMIN, ZrString(""), number), -2516) << which;
    registry.UnRegisterService(which == 0 ? &second : &first);
  }
}

TEST(Registry, EndingATransactionReleasesItsRegistrationsCursorsFirst) {
  Registry registry(nullptr);
  // The count is static and carries over from earlier tests.
  Served::destroyed = 0;
  Served unbound(ZR_COMREG_BUCKET, "unbound");
  ASSERT_EQ(registry.RegisterService(&unbound), 0);
  // Kept by pointer because it survives the release and the test must delete it; the other two
  // bound objects are deleted by the registry.
  Served* busy = new Served(ZR_COMREG_BUCKET_CRU, "busy");
  {
    TransactionKey key(5);
    ASSERT_EQ(registry.RegisterService(new Served(ZR_COMREG_BUCKET_CRU, "free")), 0);
    ASSERT_EQ(registry.RegisterService(busy), 0);
    ASSERT_EQ(registry.RegisterService(new Served(ZR_COMREG_BUCKET, "bound")), 0);
  }
  EXPECT_EQ(registry.ReleaseTransaction(0, 9), 0);  // nothing bound there
  // Three registrations are bound to key 5 and "busy" is refused, so 3 - 1 = 2 are released.
  EXPECT_EQ(registry.ReleaseTransaction(0, 5), 2);
  EXPECT_EQ(Served::destroyed, 2);
  ZrComReg* found = nullptr;
  EXPECT_EQ(registry.FindRegistration(busy->GetRegistrationNumber(), found, 0), 0);  // its bucket kept it
  EXPECT_EQ(registry.FindRegistration(unbound.GetRegistrationNumber(), found, 0), 0);
  registry.UnRegisterService(busy);
  delete busy;
  registry.UnRegisterService(&unbound);
}

// The thread that forgets an object held by a request tells the test that
// it waits for the hold.
std::mutex holdLock;
std::condition_variable holdChanged;
bool forgetWaits = false;

void ForgetWaits(const ZrComReg*) {
  std::lock_guard<std::mutex> hold(holdLock);
  forgetWaits = true;
  holdChanged.notify_all();
}

// An object that a request holds is not deleted under it: the end of its
// transaction, its unregistration with its deletion, and a lookup that
// removes it for deletion, made on another thread while the request holds
// the object, wait until the request lets it go; the request reads the
// object meanwhile (a freed object here is what the address sanitizer
// reports), and the object goes afterwards. A hold of the forgetting
// thread itself does not make it wait.
TEST(Registry, AnObjectHeldByARequestGoesOnlyAfterTheRequestLetsItGo) {
  struct Case {
    const char* name;
    std::function<void(Registry&, Served*)> forget;
  };
  const Case cases[] = {
      {"transaction end", [](Registry& registry, Served*) { registry.ReleaseTransaction(ZR_COMREG_BUCKET_CRU, 3); }},
      {"unregistration",
       [](Registry& registry, Served* object) {
         registry.UnRegisterService(object);
         delete object;
       }},
      {"removing lookup",
       [](Registry& registry, Served* object) {
         ZrComReg* found = nullptr;
         if (registry.FindRegistration(object->GetRegistrationNumber(), found, 1) == 0) delete found;
       }},
  };
  ZrComRegTable::SetUseWaitHook(&ForgetWaits);
  for (const Case& c : cases) {
    Registry registry(nullptr);
    Served::destroyed = 0;
    auto* object = new Served(ZR_COMREG_BUCKET_CRU, "held");
    {
      TransactionKey key(3);
      ASSERT_EQ(registry.RegisterService(object), 0) << c.name;
    }
    const uint32_t number = object->GetRegistrationNumber();
    ZrComRegTable::Use use;
    ASSERT_EQ(registry.UseRegistration(number, use), 0) << c.name;
    ASSERT_EQ(use.Object(), object) << c.name;
    bool forgotten = false;
    {
      std::lock_guard<std::mutex> hold(holdLock);
      forgetWaits = false;
    }
    std::thread other([&] {
      c.forget(registry, object);
      std::lock_guard<std::mutex> hold(holdLock);
      forgotten = true;
      holdChanged.notify_all();
    });
    {
      std::unique_lock<std::mutex> hold(holdLock);
      holdChanged.wait(hold, [&] { return forgetWaits || forgotten; });
      EXPECT_TRUE(forgetWaits) << c.name;
      EXPECT_FALSE(forgotten) << c.name;
    }
    EXPECT_EQ(Served::destroyed, 0) << c.name;
    EXPECT_EQ(use.Object()->GetKind(), ZR_COMREG_BUCKET_CRU) << c.name;
    use.Release();
    other.join();
    EXPECT_EQ(Served::destroyed, 1) << c.name;
    ZrComReg* found = nullptr;
    EXPECT_EQ(registry.FindRegistration(number, found, 0), -2516) << c.name;
    EXPECT_EQ(registry.UseRegistration(number, use), -2516) << c.name;
    EXPECT_EQ(use.Object(), nullptr) << c.name;
  }

  // The forgetting thread's own hold.
  Registry registry(nullptr);
  Served::destroyed = 0;
  auto* object = new Served(ZR_COMREG_BUCKET, "own");
  ASSERT_EQ(registry.RegisterService(object), 0);
  {
    ZrComRegTable::Use use;
    ASSERT_EQ(registry.UseRegistration(object->GetRegistrationNumber(), use), 0);
    {
      std::lock_guard<std::mutex> hold(holdLock);
      forgetWaits = false;
    }
    EXPECT_EQ(registry.UnRegisterService(object), 0);
    delete object;
    EXPECT_FALSE(forgetWaits);
    EXPECT_EQ(Served::destroyed, 1);
  }
  // Number 1 is the registration service, held without the table.
  {
    ZrComRegTable::Use use;
    EXPECT_EQ(registry.UseRegistration(1, use), 0);
    EXPECT_EQ(use.Object(), registry.GetRegistrationService());
    EXPECT_EQ(registry.UseRegistration(0, use), -2516);
    EXPECT_EQ(use.Object(), nullptr);
  }
  ZrComRegTable::SetUseWaitHook(nullptr);
}

// While the base closes, a thread that holds no object of the table (nor
// a lock of the base, which a registry without a base never has) is
// refused a hold with -2008, and a bucket by name is not found, until the
// close ends, also after a nested close ended; a thread that holds an
// object already takes more. The close waits before it goes on until the
// other threads have let their holds go; its own hold does not make it
// wait.
TEST(Registry, ABaseThatClosesWaitsForTheHoldsAndRefusesNewOnes) {
  ZrComRegTable::SetUseWaitHook(&ForgetWaits);
  Registry registry(nullptr);
  Served bucket(ZR_COMREG_BUCKET, "Person");
  Served admin(ZR_COMREG_ADMIN);
  ASSERT_EQ(registry.RegisterService(&bucket), 0);
  ASSERT_EQ(registry.RegisterService(&admin), 0);
  registry.kept.push_back(&bucket);
  const uint32_t number = bucket.GetRegistrationNumber();
  // What another thread that holds nothing gets: the hold's code and the
  // number found for the bucket by name.
  auto other = [&] {
    int held = 1;
    uint32_t found = 0xBAD;
    std::thread([&] {
      ZrComRegTable::Use use;
      held = registry.UseRegistration(number, use);
      registry.FindService(ZR_COMREG_BUCKET, ZrString("Person"), found);
    }).join();
    return std::to_string(held) + ":" + std::to_string(found == number ? 1L : static_cast<long>(found));
  };
  std::string text = "open=" + other();

  ZrComRegTable::Use use;
  ASSERT_EQ(registry.UseRegistration(number, use), 0);
  {
    std::lock_guard<std::mutex> hold(holdLock);
    forgetWaits = false;
  }
  bool begun = false;
  std::thread closer([&] {
    registry.BeginClose();
    std::lock_guard<std::mutex> hold(holdLock);
    begun = true;
    holdChanged.notify_all();
  });
  {
    std::unique_lock<std::mutex> hold(holdLock);
    holdChanged.wait(hold, [&] { return forgetWaits || begun; });
    text += forgetWaits && !begun ? " waits" : " went-on";
  }
  ZrComRegTable::Use more;
  text += " more=" + std::to_string(registry.UseRegistration(admin.GetRegistrationNumber(), more));
  text += " closing=" + other();
  more.Release();
  use.Release();
  closer.join();
  text += " closed=" + other();
  registry.BeginClose();  // nested, on this thread, which holds nothing
  registry.EndClose();
  text += " nested=" + other();
  registry.EndClose();
  text += " ended=" + other();
  {
    // The closing thread's own hold.
    {
      std::lock_guard<std::mutex> hold(holdLock);
      forgetWaits = false;
    }
    std::thread([&] {
      ZrComRegTable::Use own;
      registry.UseRegistration(number, own);
      registry.BeginClose();
    }).join();
    std::lock_guard<std::mutex> hold(holdLock);
    text += forgetWaits ? " own-waits" : " own-goes";
  }
  registry.EndClose();
  ZrComRegTable::SetUseWaitHook(nullptr);
  registry.UnRegisterService(&admin);
  registry.UnRegisterService(&bucket);
  EXPECT_EQ(text, "open=0:1 waits more=0 closing=-2008:0 closed=-2008:0 nested=-2008:0 ended=0:1 own-goes");
}

// The registration request over the pipe, as the request switch routes it.
class RegistrationTest : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    serverSession.SetRegistry(&registry);
  }
  void TearDown() override {
    serverSession.SetRegistry(nullptr);
    CommTest::TearDown();
  }
  // Sends 0x2001 for the kind and name (and a second string when asked),
  // serves it on the server and gives the reply's number and code.
  int Register(uint16_t kind, const char* name, bool secondString, uint32_t& number) {
    ZrZarnComJob* codec = nullptr;
    uint32_t pipeId = 0;
    EXPECT_EQ(client->NewJob(codec, &pipeId, 0, 0), 0);
    // The request is addressed to object number 1, the registration service itself.
    codec->GetJob()->SetHeader(0xAA20, 1, 0x2001);
    ZrString text(name);
    codec->PutData(&kind, kZrTypeWord, 1);
    codec->PutData(&text, kZrTypeString, 1);
    if (secondString) codec->PutData(&text, kZrTypeString, 1);
    EXPECT_EQ(client->SendJob(codec, 0), 0);

    ZrZarnComJob* request = nullptr;
    EXPECT_EQ(server->ReceiveRequest(request, 0), 0);
    EXPECT_EQ(ZrRouteRequest(request->GetJob()->clrId, request->GetJob()->sc), ZrRR_REGISTERED);
    ZrComReg* service = nullptr;
    EXPECT_EQ(server->FindRegistration(request->GetJob()->objRid, service), 0);
    // Serve takes the pointer by reference and sets it to null once it has used up the request. It
    // returns 0 even when the lookup fails, because that code travels in the reply.
    job* served = request;
    int error = 0;
    EXPECT_EQ(service->Serve(nullptr, served, error), 0);
    EXPECT_EQ(served, nullptr);

    uint16_t id = static_cast<uint16_t>(pipeId);
    ZrZarnComJob* reply = nullptr;
    EXPECT_EQ(client->ReceiveReply(reply, &id), 0);
    // A value that no test expects, so that a 0 afterwards must have come from the reply.
    number = 99;
    EXPECT_EQ(reply->GetData(&number, kZrTypeDWord, 1), 0);
    EXPECT_EQ(reply->GetJob()->length, 0u);  // nothing more
    // Freeing the reply yields the code it carried, such as -2516 for an object that was not
    // found.
    return client->FreeJob(reply);
  }

  Session serverSession;
  // Declared after serverSession, whose address it takes.
  Registry registry{&serverSession};
};

TEST_F(RegistrationTest, ABucketNotServedYetIsMadeAndItsNumberAnswered) {
  ZrComReg* service = nullptr;
  EXPECT_EQ(server->FindRegistration(1, service), -2506);  // no base yet
  server->SetBase(&serverSession);
  EXPECT_EQ(server->FindRegistration(0, service), -2516);
  uint32_t number = 0;
  EXPECT_EQ(Register(ZR_COMREG_BUCKET, "Person", false, number), 0);
  ASSERT_EQ(registry.made.size(), 1u);
  EXPECT_EQ(number, registry.made[0]->GetRegistrationNumber());
  EXPECT_GT(number, 1u);
  // Found by name the second time, not made again.
  uint32_t again = 0;
  EXPECT_EQ(Register(ZR_COMREG_BUCKET, "Person", false, again), 0);
  EXPECT_EQ(again, number);
  EXPECT_EQ(registry.demanded, 1);
  // Asks on the server directly, without the pipe, and must get the same number.
  EXPECT_EQ(server->GetRegistration(ZR_COMREG_BUCKET, ZrString("Person"), again), 0);
  EXPECT_EQ(again, number);
}

TEST_F(RegistrationTest, WhatCannotBeFoundIsAnsweredWithNumberZero) {
  server->SetBase(&serverSession);
  uint32_t number = 0;
  // Only the number is 0 here, not the code; no bucket is demanded for a cursor.
  EXPECT_EQ(Register(ZR_COMREG_BUCKET_CRU, "cursor", false, number), -2516);
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(Register(ZR_COMREG_ADMIN, "", false, number), -2516);
  EXPECT_EQ(number, 0u);
}

TEST_F(RegistrationTest, APartnerBefore0x608SendsASecondStringThatIsDropped) {
  // The version has to be set on both ends: the client gets it in its constructor, the server
  // through SetClientVersion.
  delete client;
  client = new TestComm(&clientSession, clientPipe, 0x607);
  server->SetClientVersion(0x607);
  server->SetBase(&serverSession);
  Served admin(ZR_COMREG_ADMIN);
  ASSERT_EQ(registry.RegisterService(&admin), 0);
  uint32_t number = 0;
  // The object was not registered as "x", yet it is found: the kind decides here.
  EXPECT_EQ(Register(ZR_COMREG_ADMIN, "x", true, number), 0);
  EXPECT_EQ(number, admin.GetRegistrationNumber());
  registry.UnRegisterService(&admin);
}

TEST_F(RegistrationTest, TheRegistrationServiceServesNothingElse) {
  server->SetBase(&serverSession);
  ZrComReg* service = nullptr;
  ASSERT_EQ(server->FindRegistration(1, service), 0);
  codectest::TestPartner partner(0x956);
  ZrZarnComJob* other = codectest::NewReader({}, &partner);
  other->GetJob()->sc = 0x2002;
  // Serve needs a reference to a job pointer, so a separate variable is passed. The refused
  // request stays with the caller, who deletes it through other.
  job* request = other;
  int error = 0;
  EXPECT_EQ(service->Serve(nullptr, request, error), -2516);
  EXPECT_EQ(error, -2516);
  delete other;
}

}  // namespace
