// Event delivery: the pending and cancel exchange on the pipe of a running
// request, the error event on the asynchronous pipe, a broadcast reaching a
// client once, the client's handlers, and the event bodies as golden bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bufresource.h"
#include "commtest.h"
#include "consolewrites.h"
#include "zrinform.h"
#include "zrobjnote.h"
#include "zrondemand.h"
#include "zrsyslog.h"
#include "zrtransaction.h"

using namespace commtest;
using codectest::FromHex;
using codectest::Hex;
using codectest::TestPartner;

namespace {

// Runs both ends of a connection in one test process: the test's own thread is the client, and a
// worker thread with the client's process current acts as the server. While a request is open, the
// server's exception object sends events on that request's pipe, and the client serves them inside
// ReceiveReply through its event handler, so the reply comes back after the events before it.
// Error events and broadcasts go to the asynchronous pipe instead and are fetched with its own id.
// The codec tests further down need no connection and check bodies byte by byte.
class EventTest : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    serverExcept = new ZrServerExcept(&serverSession);
    serverSession.SetExcept(serverExcept);
    // Every pending step is due, as after an action started with rate 1.
    serverSession.Hub()->SetPendingRate(1);
    // Restarts the step count under the new rate, so that the next ActionPending is the first step
    // counted.
    serverExcept->ResetPending(0);
    clientExcept = new ZrClientExcept(&clientSession);
    clientSession.SetExcept(clientExcept);
    client->SetEventHandler(&clientDispatcher);
    process.reset(new TestProcess(server, 3));
  }
  void TearDown() override {
    // The dispatcher is a member of this fixture, so the client must let go of it before it is
    // destroyed. The process is built on the server and goes before the base fixture takes down
    // its part.
    client->SetEventHandler(nullptr);
    process.reset();
    CommTest::TearDown();
  }

  // A request (CheckForEvent) that a worker thread receives as the
  // server, with the client's process current, runs `work` for (with the
  // request's pipe id) and answers; the client takes the reply.
  void ServeOneRequest(const std::function<void(uint32_t)>& work) {
    // The event exchange needs two threads: `work` runs on the worker while this thread sits in
    // ReceiveReply and dispatches the events that `work` sends. Variables that `work` fills may be
    // read after the call without a lock, because the worker is joined first.
    uint32_t pipeId = 0;
    ASSERT_EQ(SendRequest(0xAA10, 1, 0x1006, 0, &pipeId), 0);
    std::thread worker([&] {
      CurrentProcess current(process.get());
      ZrZarnComJob* request = nullptr;
      ASSERT_EQ(server->ReceiveRequest(request, 0), 0);
      work(pipeId);
      EXPECT_EQ(Reply(request, 0), 0);
    });
    // ReceiveReply takes the id as a 16-bit value, while SendRequest hands it out as 32 bits.
    uint16_t id = static_cast<uint16_t>(pipeId);
    ZrZarnComJob* reply = nullptr;
    ASSERT_EQ(client->ReceiveReply(reply, &id), 0);
    client->FreeJob(reply);
    worker.join();
  }

  // Waits, by the transport's own report, until a job is there.
  void AwaitArrival(MXPipe* pipe, uint32_t id) {
    // Without this wait, a following ActionPending could run before the client's answer is on the
    // pipe, and its result would depend on thread timing. A transport error ends the loop through
    // the assertion, so a broken pipe does not spin forever.
    int arrived = 0;
    while (arrived == 0) {
      ASSERT_EQ(pipe->HasBeenReceived(id, 0, &arrived), 0);
      std::this_thread::yield();
    }
  }

  Session serverSession;
  ZrServerExcept* serverExcept = nullptr;  // owned by the session
  ZrClientExcept* clientExcept = nullptr;  // owned by the session
  ZrClientEventDispatcher clientDispatcher;
  // Plays two parts: the current process of the worker threads, and the client that OwnerOf names
  // for a transaction.
  std::unique_ptr<TestProcess> process;
};

// Answers the first pending event with the given code once released.
class Answerer : public ZrEventDispatcher {
 public:
  Answerer(ZrCommunication* communication, uint16_t code) : communication_(communication), code_(code) {}
  // Runs on the client's thread inside ReceiveReply. Blocking here on the first event holds the
  // answer back until the server's first ActionPending has returned, so that call cannot see it
  // yet and the next one must. Later events are recorded and freed without an answer.
  int Dispatch(ZrZarnComJob*& job) override {
    codes.push_back(job->GetJob()->sc);
    // Copied out before FreeJob, since the answer has to carry the same objRid as the event and
    // the job is gone by then.
    const uint32_t objRid = job->GetJob()->objRid;
    communication_->FreeJob(job);
    if (codes.size() == 1) {
      // get_future may be called once per promise; the test for the first code guarantees that.
      release.get_future().wait();
      ZrZarnComJob* answer = nullptr;
      EXPECT_EQ(communication_->NewJob(answer, nullptr, 0, 0), 0);
      answer->GetJob()->SetHeader(0xAA60, objRid, code_);
      EXPECT_EQ(communication_->SendJob(answer, 0), 0);
    }
    return 0;
  }
  // Fulfilled by the server's thread once its first ActionPending has returned.
  std::promise<void> release;
  // The sc of each dispatched event in order of arrival; its size also tells the first event from
  // later ones.
  std::vector<uint16_t> codes;

 private:
  ZrCommunication* communication_;
  uint16_t code_;
};

// Step 7 is sent and returns 0, because the client's callback is held until that call is over. The
// callback then answers 4, the cancel arrives, and step 8 returns 4. Step 9 returns 4 from the
// hub's state alone, which the unchanged message count shows.
TEST_F(EventTest, ACancelledPendingActionStopsFurtherPendingEvents) {
  std::promise<void> firstCheckDone;
  // A shared_future can be copied into the callback, which a plain future cannot, and waiting on
  // it again after the promise is fulfilled returns at once.
  std::shared_future<void> released = firstCheckDone.get_future().share();
  clientSession.recorder.pendingAnswer = 4;
  clientSession.recorder.beforeAnswer = [released] { released.wait(); };
  uint32_t pipeId = 0;
  ASSERT_EQ(SendRequest(0xAA10, 1, 0x1006, 0, &pipeId), 0);
  int first = -1, second = -1, third = -1;
  // Written by the worker and read after the join, so no lock is needed. Both counts are taken
  // before the reply, which would otherwise be counted as well.
  uint32_t sentBeforeThird = 0, sentAfterThird = 0;
  std::thread worker([&] {
    CurrentProcess current(process.get());
    ZrZarnComJob* request = nullptr;
    ASSERT_EQ(server->ReceiveRequest(request, 0), 0);
    first = serverExcept->ActionPending(7);
    firstCheckDone.set_value();
    AwaitArrival(serverPipe, pipeId);
    second = serverExcept->ActionPending(8);
    sentBeforeThird = serverPipe->MessagesSent();
    third = serverExcept->ActionPending(9);
    sentAfterThird = serverPipe->MessagesSent();
    EXPECT_EQ(Reply(request, 0), 0);
  });
  uint16_t id = static_cast<uint16_t>(pipeId);
  ZrZarnComJob* reply = nullptr;
  ASSERT_EQ(client->ReceiveReply(reply, &id), 0);
  EXPECT_EQ(client->FreeJob(reply), 0);
  worker.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 4);
  EXPECT_EQ(third, 4);
  EXPECT_EQ(sentAfterThird, sentBeforeThird);  // nothing sent once cancelled
  EXPECT_EQ(clientSession.recorder.pendings, std::vector<int>{7});
  EXPECT_EQ(serverSession.Hub()->GetPendingState(), 4);
  EXPECT_EQ(clientSession.Hub()->GetPendingState(), 4);

  // On the client no pending callback either, until an action starts.
  clientSession.recorder.beforeAnswer = nullptr;
  TestPartner partner(0x956);
  // Hands an event straight to Serve, without the transport. The body is the step number as two
  // little-endian bytes, 07 00 for step 7; the code alone decides how it is treated.
  auto serve = [&](uint16_t code) {
    ZrZarnComJob* event = codectest::NewReader(FromHex("07 00"), &partner);
    event->GetJob()->sc = code;
    job* request = event;
    int answer = -1;
    const int result = clientExcept->Serve(nullptr, request, answer);
    EXPECT_EQ(answer, 0);
    return result;
  };
  // The client is still in state 4, so 0x6002 returns 4 without the callback and the list keeps
  // its one entry. 0x6001 sets the state back to 0, after which the same 0x6002 reaches the
  // callback and adds a second 7. The unserved code 0x6009 ends in -2516.
  EXPECT_EQ(serve(0x6002), 4);
  EXPECT_EQ(clientSession.recorder.pendings.size(), 1u);
  EXPECT_EQ(serve(0x6001), 0);
  EXPECT_EQ(clientSession.Hub()->GetPendingState(), 0);
  clientSession.recorder.pendingAnswer = 0;
  EXPECT_EQ(serve(0x6002), 0);
  EXPECT_EQ(clientSession.recorder.pendings, (std::vector<int>{7, 7}));
  EXPECT_EQ(serve(0x6009), -2516);
}

// Disabling further events waits until the event being served is done;
// from then on every event job is released unhandled, until events are
// enabled again.
TEST_F(EventTest, DisabledEventsAreReleasedUnhandledUntilEnabledAgain) {
  TestPartner partner(0x956);
  auto serve = [&](uint16_t code) {
    ZrZarnComJob* event = codectest::NewReader(FromHex("07 00"), &partner);
    event->GetJob()->sc = code;
    job* request = event;
    int answer = -1;
    const int result = clientExcept->Serve(nullptr, request, answer);
    // Serve takes the job in every case tried here, including the ones it turns away with -1, so
    // the caller has none left to free.
    EXPECT_EQ(request, nullptr);
    return result;
  };
  std::promise<void> inCallback, leave;
  std::shared_future<void> left = leave.get_future().share();
  // Makes just the first callback block. The event served after events are enabled again passes
  // straight through; setting the promise a second time would throw.
  std::atomic<int> calls{0};
  clientSession.recorder.beforeAnswer = [&, left] {
    if (calls++ != 0) return;
    inCallback.set_value();
    left.wait();
  };
  std::thread served([&] { EXPECT_EQ(serve(0x6002), 0); });
  // The disabler may start only when the event is inside its callback. Otherwise disabling could
  // win the race, and the first event would be released with -1 instead of being served.
  inCallback.get_future().wait();
  std::atomic<bool> disabled{false};
  std::thread disabler([&] {
    EXPECT_EQ(clientExcept->DisableFurtherEvents(), 0);
    disabled = true;
  });
  // Gives DisableFurtherEvents time to return too early. The pause can miss such an error on a
  // slow machine, but it cannot make correct code fail, since the callback is held until `leave`
  // is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(disabled);  // the pending callback still runs
  leave.set_value();
  served.join();
  disabler.join();
  // The -1 comes before any handler is called: neither the pending list nor the error list grows.
  EXPECT_EQ(serve(0x6002), -1);
  EXPECT_EQ(serve(0x6006), -1);
  EXPECT_EQ(clientSession.recorder.pendings, std::vector<int>{7});
  EXPECT_TRUE(clientSession.recorder.errors.empty());
  EXPECT_EQ(clientExcept->EnableFurtherEvents(), 0);
  EXPECT_EQ(serve(0x6002), 0);
  EXPECT_EQ(clientSession.recorder.pendings, (std::vector<int>{7, 7}));
}

// The answer 0x6003 is on the pipe before step 8. That step consumes it, leaves the hub's state at
// 0 and is still sent, so the client sees 0x6002 twice. Compare the cancel, after which the state
// stays 4.
TEST_F(EventTest, AnAnswerOtherThanCancelLeavesTheServerRunning) {
  Answerer answerer(client, 0x6003);
  client->SetEventHandler(&answerer);
  int first = -1, second = -1;
  ServeOneRequest([&](uint32_t pipeId) {
    first = serverExcept->ActionPending(7);
    answerer.release.set_value();
    AwaitArrival(serverPipe, pipeId);
    second = serverExcept->ActionPending(8);
  });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(serverSession.Hub()->GetPendingState(), 0);
  EXPECT_EQ(answerer.codes, (std::vector<uint16_t>{0x6002, 0x6002}));
}

// Only the pending steps that the rate makes due reach the client: none for
// rate 0, each one for 1, the first of every three for 3; the others
// answer the hub's state and send nothing.
TEST_F(EventTest, ThePendingRateChoosesTheStepsThatAreSent) {
  struct Case {
    int32_t rate;
    std::vector<int> sent;
  };
  // With rate 3, step 1 is due, 2 and 3 are skipped, 4 is due, 5 and 6 are skipped, and 7 is due:
  // three messages for seven calls.
  const Case cases[] = {{0, {}}, {1, {1, 2, 3, 4, 5, 6, 7}}, {3, {1, 4, 7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // The recorder and the step count outlive a case. Without both resets the steps of the
    // previous rate would show up in this one, or shift which steps are due.
    clientSession.recorder.pendings.clear();
    serverSession.Hub()->SetPendingRate(c.rate);
    serverExcept->ResetPending(0);
    std::vector<int> results;
    uint32_t sent = 0;
    ServeOneRequest([&](uint32_t) {
      // The difference is taken on the worker before it replies, so it holds the pending events
      // and not the reply.
      const uint32_t before = serverPipe->MessagesSent();
      for (short step = 1; step <= 7; ++step) results.push_back(serverExcept->ActionPending(step));
      sent = serverPipe->MessagesSent() - before;
    });
    EXPECT_EQ(results, std::vector<int>(7, 0));
    EXPECT_EQ(sent, c.sent.size());
    EXPECT_EQ(clientSession.recorder.pendings, c.sent);
  }
}

TEST_F(EventTest, APendingCheckOnADeadConnectionIsABrokenLink) {
  CurrentProcess current(process.get());
  serverPipe->ForceClose();
  EXPECT_EQ(serverExcept->ActionPending(1), -2506);
  // With this mode bit set, ActionPending answers 0 although the pipe is closed, so the mode is
  // looked at before the pipe. The pending state 4 below takes precedence over the dead pipe in
  // the same way.
  serverSession.SetRunningMode(0x80);
  EXPECT_EQ(serverExcept->ActionPending(1), 0);
  serverSession.ResetRunningMode(0x80);
  serverSession.Hub()->SetPendingState(4);
  EXPECT_EQ(serverExcept->ActionPending(1), 4);  // cancel decided already
  serverSession.Hub()->SetPendingState(0);
}

TEST_F(EventTest, AnErrorEventClearsTheEventsFlagAndReachesTheHub) {
  ASSERT_EQ(serverExcept->GetRegistrationNumber(), 1u);
  ASSERT_EQ(clientExcept->GetRegistrationNumber(), 1u);
  ASSERT_EQ(clientExcept->GetFlags() & 1u, 1u);
  // The encoder lambda captures nothing and gets the value through an untyped pointer, so the type
  // of this variable must match the cast inside the lambda.
  const int32_t code = -2506;
  ASSERT_EQ(ZrServerExcept::SendAsync(
                server, 1, 0x6006,
                [](ZrZarnComJob* codec, const void* value) {
                  return ZrPutErrorEvent(codec, *static_cast<const int32_t*>(value));
                },
                &code),
            0);
  // An event outside a request travels under the pipe's asynchronous id, so it is fetched with
  // that id rather than with one from SendRequest.
  uint16_t asyncId = static_cast<uint16_t>(clientPipe->AsyncID());
  ZrZarnComJob* event = nullptr;
  ASSERT_EQ(client->ReceiveReply(event, &asyncId), 0);
  EXPECT_EQ(event->GetJob()->clrId, 0xAA60);
  EXPECT_EQ(event->GetJob()->sc, 0x6006);
  // The body starts after the first 40 bytes of the job. Its last four bytes are the code, low
  // byte first: -2506 is 0xFFFFF636, hence 36 F6 FF FF.
  EXPECT_EQ(Hex(codectest::FileBytes(event->GetJob()->GetData(), 40, event->GetJob()->length)),
            "00 00 00 00 00 00 00 00 36 F6 FF FF");
  EXPECT_EQ(clientDispatcher.Dispatch(event), 0);  // the hub's answer
  EXPECT_EQ(event, nullptr);
  EXPECT_EQ(clientExcept->GetFlags() & 1u, 0u);
  EXPECT_EQ(clientExcept->GetLastError(), -2506);
  EXPECT_EQ(clientSession.recorder.errors, std::vector<int>{-2506});
  // The kernel's view of the base's exception object holds it as the
  // pending error of the base's asynchronous operations, until taken once.
  ZrExcept* kernelView = clientExcept;
  // Reading leaves the error in place, while taking it returns -2506 and sets it to 0; the second
  // take therefore yields 0.
  EXPECT_EQ(kernelView->GetPendingAsyncError(), -2506);
  EXPECT_EQ(kernelView->TakePendingAsyncError(), -2506);
  EXPECT_EQ(kernelView->GetPendingAsyncError(), 0);
  EXPECT_EQ(kernelView->TakePendingAsyncError(), 0);
}

TEST_F(EventTest, AClientWithoutAnExceptObjectDropsTheEvent) {
  clientSession.SetExcept(nullptr);
  TestPartner partner(0x956);
  // Dispatch is given nothing but the job, so the session has to be reachable through the job's
  // partner.
  partner.SetBase(&clientSession);
  ZrZarnComJob* event = codectest::NewReader(FromHex("00 00 00 00 00 00 00 00 36 F6 FF FF"), &partner);
  event->GetJob()->sc = 0x6006;
  // Having no receiver is not a failure: the result is 0 and the job is still consumed.
  EXPECT_EQ(clientDispatcher.Dispatch(event), 0);
  EXPECT_EQ(event, nullptr);
  EXPECT_TRUE(clientSession.recorder.errors.empty());
}

// OwnerOf is installed as a plain function and has no context of its own, so its answer is kept
// here. Each test that sets it clears it and the installed function before TearDown destroys the
// process.
ZrEventClient* broadcastClient = nullptr;
// Ignores the transaction, so three transactions lead to the same client three times. That is the
// duplicate which the sending side has to recognise.
ZrEventClient* OwnerOf(const ZrTransaction*) { return broadcastClient; }

TEST_F(EventTest, ABroadcastReachesAClientOfThreeTransactionsOnce) {
  ZrTransaction transactions[3];
  BufResource* resources[3];  // owned by the transactions, listed by the base
  for (int i = 0; i < 3; ++i) {
    resources[i] = new BufResource(&serverSession);
    ASSERT_EQ(transactions[i].AttachResource(resources[i]), 0);
  }
  ASSERT_EQ(serverSession.GetNumTransactionResources(), 3);
  broadcastClient = process.get();
  ZrServerExcept::SetTransactionClient(&OwnerOf);
  // Counted on the server's pipe before the event: three transactions with one client must add one
  // message, not three.
  const uint32_t before = serverPipe->MessagesSent();
  // To the base's callback hub of the client's session.
  ZrDBBroadcast broadcast(0x4, 5);
  broadcast.Set(2536, ZrString("going down"), ZrString("5"));
  broadcast.ownText = "system";
  EXPECT_EQ(serverExcept->Broadcast(broadcast), 0);
  EXPECT_EQ(serverPipe->MessagesSent(), before + 1);
  ZrServerExcept::SetTransactionClient(nullptr);
  broadcastClient = nullptr;
  // The client replays it through its session.
  uint16_t asyncId = static_cast<uint16_t>(clientPipe->AsyncID());
  ZrZarnComJob* event = nullptr;
  ASSERT_EQ(client->ReceiveReply(event, &asyncId), 0);
  EXPECT_EQ(event->GetJob()->clrId, 0xAA60);
  EXPECT_EQ(event->GetJob()->sc, 0x6007);
  EXPECT_EQ(event->GetJob()->objRid, 1u);
  // The client reports a broadcast through the same callback as an information, so its code 2536
  // appears in that list.
  EXPECT_EQ(clientDispatcher.Dispatch(event), 0);
  EXPECT_EQ(event, nullptr);
  EXPECT_EQ(clientSession.recorder.informations, std::vector<int>{2536});
}

// Checks the same rule for the general sending call that takes an event code and an encoder. The
// event is not read on the client, so the message count is the whole evidence.
TEST_F(EventTest, AnEventToEveryClientReachesAClientOfThreeTransactionsOnce) {
  ZrTransaction transactions[3];
  BufResource* resources[3];  // owned by the transactions, listed by the base
  for (int i = 0; i < 3; ++i) {
    resources[i] = new BufResource(&serverSession);
    ASSERT_EQ(transactions[i].AttachResource(resources[i]), 0);
  }
  ASSERT_EQ(serverSession.GetNumTransactionResources(), 3);
  broadcastClient = process.get();
  ZrServerExcept::SetTransactionClient(&OwnerOf);
  const uint32_t before = serverPipe->MessagesSent();
  const int32_t code = -1;
  EXPECT_EQ(serverExcept->SendToEveryClient(
                0x6006,
                [](ZrZarnComJob* codec, const void* value) {
                  return ZrPutErrorEvent(codec, *static_cast<const int32_t*>(value));
                },
                &code),
            0);
  EXPECT_EQ(serverPipe->MessagesSent(), before + 1);
  ZrServerExcept::SetTransactionClient(nullptr);
  broadcastClient = nullptr;
}

// Each event's trace reaches the console in one write: the pending steps,
// an unexpected answer to one and the information of a running request, a
// broadcast and a
// notification (from level 10 with the watching transaction's address).
// The server's workers write to the same console meanwhile, and a trace
// written piece by piece had their output in the middle of it.
TEST_F(EventTest, EachEventTraceIsOneWrite) {
  ZrTransaction transaction;
  // Lists the transaction with the server's base, which lets the broadcast below find a client.
  ASSERT_EQ(transaction.AttachResource(new BufResource(&serverSession)), 0);
  broadcastClient = process.get();
  ZrServerExcept::SetTransactionClient(&OwnerOf);
  char address[32];
  std::snprintf(address, sizeof address, "0x%lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&transaction)));
  // The two references cover both forms of the trace. Low id 0x11223344 prints as 287454020, 0x55
  // as 85 and class 0x21 as the trailing 33; `plain` has class 0, and its trace leaves out the
  // class part.
  ZrOnDemand object(ZrRef(ZrObjId(9, 0x11223344, 0x55), 3, ZrClassId(0x21, 1)), &serverSession);
  ZrOnDemand plain(ZrRef(ZrObjId(9, 0x11223344, 0x56), 3, ZrClassId(0, 0)), &serverSession);
  // `pieces` holds one string per write to the console, so a trace put out in two parts would give
  // one element too many. The 24579 expected below is 0x6003 in decimal.
  struct Case {
    const char* name;
    int level;
    std::function<void()> event;
    std::vector<std::string> pieces;
  } cases[] = {
      {"pending steps, an answer that is no cancel, information", 5,
       [&] {
         // The client answers the first pending step with 0x6003.
         Answerer answerer(client, 0x6003);
         client->SetEventHandler(&answerer);
         ServeOneRequest([&](uint32_t pipeId) {
           EXPECT_EQ(serverExcept->ActionPending(7), 0);
           answerer.release.set_value();
           AwaitArrival(serverPipe, pipeId);
           EXPECT_EQ(serverExcept->ActionPending(8), 0);
           ZrInformation information(2536, ZrString("going down"), ZrString("5"));
           EXPECT_EQ(serverExcept->Information(information), 0);
         });
         // The Answerer is local to this lambda, so the fixture's dispatcher has to be put back
         // before it goes out of scope.
         client->SetEventHandler(&clientDispatcher);
       },
       {"\n\tPending 7 to tester[3]", "\n\tPending 8 to tester[3]", "\n\tUnexpected answer 24579 to a pending event",
        "\n\tInform tester[3] with 2536;"}},
      {"broadcast", 5,
       [&] {
         ZrDBBroadcast broadcast(0x4, 5);
         broadcast.Set(2536, ZrString("going down"), ZrString("5"));
         EXPECT_EQ(serverExcept->Broadcast(broadcast), 0);
       },
       {"\n\tBroadcast to tester[3] with going down;"}},
      {"notifications", 5,
       [&] {
         ZrObjectNote note(object, object, 3, FLAT, 0);
         EXPECT_EQ(serverExcept->Watch(&transaction, &note, nullptr, nullptr), 0);
         ZrObjectNote other(plain, plain, 4, FLAT, 0);
         EXPECT_EQ(serverExcept->Watch(&transaction, &other, nullptr, nullptr), 0);
       },
       {"\n\tNotify of [3-85#287454020,33] with 3 to tester[3];", "\n\tNotify of [3-86#287454020] with 4 to tester[3];"}},
      {"notification from level 10", 10,
       [&] {
         ZrObjectNote note(object, object, 3, FLAT, 0);
         EXPECT_EQ(serverExcept->Watch(&transaction, &note, nullptr, nullptr), 0);
       },
       {"\n\tNotify of [3-85#287454020,33] with 3 to tester[3] " + std::string(address) + "; "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServConsWrites writes;
    ZrServCons console(&writes);
    ZrSetEventTrace(&console, c.level);
    c.event();
    // Tracing is switched off before the console and its sink, both local to the loop, are
    // destroyed.
    ZrSetEventTrace(nullptr, 0);
    EXPECT_EQ(writes.pieces, c.pieces);
  }
  ZrServerExcept::SetTransactionClient(nullptr);
  broadcastClient = nullptr;
}

// ---- Bodies.

const std::string kRef = "09 00 00 00 44 33 22 11 55 00 03 00 21 00";

// Uses a different value for nearly every number, so that a swapped or missing field shows in the
// golden bytes. The reference is written as 14 bytes: 9 and 0x11223344 in four each, then 0x55, 3
// and 0x21 in two each; the second class number, 1, does not appear.
ZrWatchEventBody Notification() {
  ZrWatchEventBody body;
  body.object = ZrRef(ZrObjId(9, 0x11223344, 0x55), 3, ZrClassId(0x21, 1));
  body.second = body.object;
  body.eventCode = 2;
  body.watchMode = 1;
  body.watchDepth = DEEP;
  body.watched = body.object;
  body.third = 5;
  body.transactionId = 0x01020304;
  body.noteDepth = FLAT;
  body.causingClient = 7;
  body.causingTransaction = 8;
  return body;
}

// Builds the expected bytes of a string: a two-byte length, code set, language, the text, then 00
// FF. The length counts what follows it, the text plus four bytes, so "ab" begins with 06 00. Code
// set and language are taken from a real ZrString, so the tests do not depend on their defaults.
std::string StringHex(const char* text) {
  ZrString value(text);
  char head[32];
  const unsigned length = static_cast<unsigned>(std::string(text).size());
  std::snprintf(head, sizeof head, "%02X %02X %02X %02X", (length + 4) & 0xFF, (length + 4) >> 8,
                value.GetCodeSet(), value.GetLanguage());
  std::string hex = head;
  for (const char* c = text; *c != '\0'; ++c) {
    // Exactly fits a blank, two digits and the terminator. The cast to unsigned char below keeps a
    // byte above 0x7F from being sign-extended into eight digits.
    char byte[4];
    std::snprintf(byte, sizeof byte, " %02X", static_cast<unsigned char>(*c));
    hex += byte;
  }
  return hex + " 00 FF";
}

// Records what the session's local watch delivery is handed.
class WatchRecorder : public ZrClientExcept {
 public:
  explicit WatchRecorder(ZrBase* base) : ZrClientExcept(base) {}
  // Replaces the delivery to a transaction by one line of text per call, so a test can compare the
  // whole call at once. The transaction is recorded as a match with the expected one, not as an
  // address.
  int Watch(const ZrTransaction* transaction, ZrObjectNote* note, ZrWatchSpec* watch,
            ZrPersClassBuffer* buffer) override {
    char line[160];
    std::snprintf(line, sizeof line, "tx=%d action=%u object=%x key=%x depth=%d third=%u watch=%u/%d/%x image=%d",
                  transaction == watchingTransaction, note->action, note->object.GetRef().id.low,
                  note->key.GetRef().id.low, static_cast<int>(note->depth), note->lockMode, watch->watchMode,
                  static_cast<int>(watch->depthMode), watch->watched.id.low, buffer != nullptr);
    seen.push_back(line);
    return 0;
  }
  // Static because the lookup function, which has no context, has to reach it too.
  static const ZrTransaction* watchingTransaction;
  std::vector<std::string> seen;
};
const ZrTransaction* WatchRecorder::watchingTransaction = nullptr;

// Stands for the session's table of transactions with one entry; another identifier gives null.
// The const_cast is sound because the test points at a non-const transaction.
ZrTransaction* RegisteredAs0x01020304(ZrBase*, uint32_t identifier) {
  return identifier == 0x01020304 ? const_cast<ZrTransaction*>(WatchRecorder::watchingTransaction) : nullptr;
}

TEST_F(EventTest, ANotificationReachesTheWatchingTransactionOfTheSession) {
  auto* recorder = new WatchRecorder(&clientSession);
  clientSession.SetExcept(recorder);  // the session owns it
  // The session now holds the recorder, so the fixture's pointer to the former object must not be
  // used any more.
  clientExcept = nullptr;
  ZrTransaction watching;
  ASSERT_EQ(watching.AttachResource(new BufResource(&clientSession)), 0);
  WatchRecorder::watchingTransaction = &watching;
  ZrClientExcept::SetTransactionLookup(&RegisteredAs0x01020304);
  // An identifier that the lookup does not know leaves Watch uncalled, yet Dispatch still returns
  // 0 and consumes the event.
  struct Case {
    uint32_t transactionId;
    std::vector<std::string> seen;
  } cases[] = {
      {0x01020304, {"tx=1 action=2 object=11223344 key=11223344 depth=0 third=5 watch=1/3/11223344 image=0"}},
      // No transaction of the session has the identifier: nobody hears it.
      {0x0BAD, {}},
      {0, {}},
  };
  TestPartner partner(0x956);
  partner.SetBase(&clientSession);
  for (const Case& c : cases) {
    recorder->seen.clear();
    ZrWatchEventBody body = Notification();
    body.transactionId = c.transactionId;
    ZrZarnComJob* writer = codectest::NewWriter(&partner);
    ASSERT_EQ(ZrPutWatchEvent(writer, body), 0);
    ZrZarnComJob* event = codectest::Reread(writer, &partner);
    delete writer;
    // The codec writes just the body, so the event code that Dispatch goes by is set by hand.
    event->GetJob()->sc = 0x6005;
    EXPECT_EQ(clientDispatcher.Dispatch(event), 0);
    EXPECT_EQ(event, nullptr);
    EXPECT_EQ(recorder->seen, c.seen) << std::hex << c.transactionId;
  }
  ZrClientExcept::SetTransactionLookup(nullptr);
  WatchRecorder::watchingTransaction = nullptr;
}

TEST(EventBodies, TheNotificationFollowsTheClientsVersion) {
  // The rows bracket the version limits. 0x4FF lacks the transaction identifier, which 0x505 has;
  // the causing client and transaction come from 0x506 on, so 0x5FF has them; 0x605 writes the
  // watched object as a full reference where 0x5FF writes its low id alone. A field left out reads
  // back as 0, as causingTransaction shows.
  struct Case {
    uint16_t version;
    std::string hex;
  } cases[] = {
      {0x5FF, kRef + " " + kRef + " 02 00 01 00 03 00 44 33 22 11 05 00 04 03 02 01 00 00 07 00 00 00 08 00 00 00"},
      {0x505, kRef + " " + kRef + " 02 00 01 00 03 00 44 33 22 11 05 00 04 03 02 01 00 00"},
      {0x605, kRef + " " + kRef + " 02 00 01 00 03 00 " + kRef + " 05 00 04 03 02 01 00 00 07 00 00 00 08 00 00 00"},
      {0x4FF, kRef + " " + kRef + " 02 00 01 00 03 00 44 33 22 11 05 00 00 00"},
  };
  for (const Case& c : cases) {
    TestPartner partner(c.version);
    ZrZarnComJob* writer = codectest::NewWriter(&partner);
    ASSERT_EQ(ZrPutWatchEvent(writer, Notification()), 0);
    EXPECT_EQ(Hex(codectest::Body(writer)), c.hex) << std::hex << c.version;
    ZrZarnComJob* reader = codectest::Reread(writer, &partner);
    ZrWatchEventBody back;
    ASSERT_EQ(ZrGetWatchEvent(reader, back), 0);
    EXPECT_EQ(back.third, 5);
    EXPECT_EQ(back.watched.id.low, 0x11223344u);
    EXPECT_EQ(back.causingTransaction, c.version >= 0x506 ? 8u : 0u);
    delete reader;
    delete writer;
  }
}

TEST(EventBodies, TheBroadcastCarriesItsTypeTextsAndWords) {
  ZrDBBroadcast broadcast(0x6, 5);
  broadcast.Set(2536, ZrString("ab"), ZrString("5"));
  broadcast.ownText = "system";
  TestPartner partner(0x956);
  ZrZarnComJob* writer = codectest::NewWriter(&partner);
  ASSERT_EQ(ZrPutBroadcastEvent(writer, broadcast), 0);
  // The body begins with the type identifier 04 00, then the code: 2536 is 0x9E8, so E8 09 00 00.
  // The flags 6 and the kind 5 close it, four bytes each.
  const std::string body = "04 00 E8 09 00 00 " + StringHex("ab") + " " + StringHex("5") + " 00 00 00 00 " +
                           StringHex("system") + " 06 00 00 00 05 00 00 00";
  EXPECT_EQ(Hex(codectest::Body(writer)), body);
  ZrZarnComJob* reader = codectest::Reread(writer, &partner);
  ZrDBBroadcast back(0, 0);
  ASSERT_EQ(ZrGetBroadcastEvent(reader, back), 0);
  EXPECT_EQ(back.code, 2536);
  EXPECT_STREQ(back.text2.StrGet(), "5");
  EXPECT_STREQ(back.ownText.StrGet(), "system");
  EXPECT_EQ(back.flags, 0x6u);
  EXPECT_EQ(back.kind, 5u);
  delete reader;
  delete writer;
  // A body of another type identifier is no broadcast.
  ZrZarnComJob* other = codectest::NewReader(FromHex("02 00 " + body.substr(6)), &partner);
  ZrDBBroadcast none(0, 0);
  // The two identifier bytes, six characters of the hex text, were replaced by 02 00. The reader
  // rejects the body before it stores the code, which stays 0.
  EXPECT_EQ(ZrGetBroadcastEvent(other, none), -2002);
  EXPECT_EQ(none.code, 0);
  delete other;
}

// A partner one version below the limit gets the code and two texts. From 0x900 on the same bytes
// come first and more follow, so an older layout remains a prefix of the newer one; the added part
// is checked for presence, not for content.
TEST(EventBodies, TheInformationCarriesParametersFrom0x900) {
  ZrInformation information(7, ZrString("ab"), ZrString("c"));
  TestPartner old(0x8FF);
  ZrZarnComJob* writer = codectest::NewWriter(&old);
  ASSERT_EQ(ZrPutInformationEvent(writer, information), 0);
  const std::string plain = "07 00 00 00 " + StringHex("ab") + " " + StringHex("c");
  EXPECT_EQ(Hex(codectest::Body(writer)), plain);
  delete writer;
  TestPartner current(0x900);
  writer = codectest::NewWriter(&current);
  ASSERT_EQ(ZrPutInformationEvent(writer, information), 0);
  const std::string withSet = Hex(codectest::Body(writer));
  EXPECT_GT(withSet.size(), plain.size());
  EXPECT_EQ(withSet.substr(0, plain.size()), plain);
  delete writer;
}

}  // namespace

namespace {

TEST_F(EventTest, TheAsynchronousWatcherHandsEventsOnAndReportsTheBrokenLink) {
  std::promise<void> handled;
  std::promise<void> ended;
  int errors = 0;
  // Counts the calls so that each promise is set once: the first error is the event that was sent,
  // the second the broken link.
  clientSession.recorder.onError = [&] {
    if (++errors == 1) handled.set_value();
    if (errors == 2) ended.set_value();
  };
  {
    ZrClientAsynWatcher watcher(client);
    ASSERT_EQ(watcher.Start(nullptr), 0);
    const int32_t code = -7;
    ASSERT_EQ(ZrServerExcept::SendAsync(
                  server, 1, 0x6006,
                  [](ZrZarnComJob* codec, const void* value) {
                    return ZrPutErrorEvent(codec, *static_cast<const int32_t*>(value));
                  },
                  &code),
              0);
    // The pipe may be closed only after the event has been handled; closed earlier, the link could
    // break before -7 is delivered. The second wait keeps the watcher alive until it has reported
    // -2506 itself.
    handled.get_future().wait();
    serverPipe->ForceClose();
    ended.get_future().wait();
  }
  EXPECT_EQ(clientSession.recorder.errors, (std::vector<int>{-7, -2506}));
  EXPECT_FALSE(ZrClientAsynWatcher::IsWatcherThread());
}

}  // namespace
