// The request lifecycle over a loopback pipe between a test client
// communication and a ZrCommServer: pipe ids per thread and communication,
// database id, the checks of SendJob, replies, synchronous events while a
// thread waits, a broken link, checksums, the channel cipher and the
// client's time-out policy.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "commtest.h"

using namespace commtest;

namespace {

// Gets an id without sending anything: a job made with a null id pointer is given the thread's own
// pipe id, which is read before FreeJob clears the pointer. A failing NewJob only records a
// failure and the function goes on, so the result is then 0, the value the first test rules out.
uint32_t NewPipeId(ZrCommunication* communication) {
  ZrZarnComJob* codec = nullptr;
  EXPECT_EQ(communication->NewJob(codec, nullptr, 0, 0), 0);
  const uint32_t id = codec != nullptr ? codec->GetJob()->jobId : 0;
  communication->FreeJob(codec);
  return id;
}

// Records the code of every event job handed to it.
class SeenEvents : public ZrEventDispatcher {
 public:
  // The handler owns the job it is given: it deletes it and clears the caller's pointer, so the
  // waiting code cannot use or free it a second time.
  int Dispatch(ZrZarnComJob*& job) override {
    codes.push_back(job->GetJob()->sc);
    delete job;
    job = nullptr;
    return 0;
  }
  std::vector<uint16_t> codes;
};

}  // namespace

TEST_F(CommTest, OneThreadKeepsItsPipeAnotherThreadGetsAnother) {
  const uint32_t first = NewPipeId(client);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(NewPipeId(client), first);
  EXPECT_EQ(*client->LastID(0), first);
  uint32_t other = 0;
  // The join comes in the same statement, so the new thread has written its id before this one
  // reads it.
  std::thread([&] { other = NewPipeId(client); }).join();
  EXPECT_NE(other, first);
  // A caller's own id is used and handed back.
  uint32_t given = 77;
  ZrZarnComJob* codec = nullptr;
  ASSERT_EQ(client->NewJob(codec, &given, 0, 0), 0);
  EXPECT_EQ(codec->GetJob()->pipeId, 77);
  client->FreeJob(codec);
}

TEST_F(CommTest, AThreadOnTwoCommunicationsUsesEachOnesOwnIds) {
  MXPipe* secondClient = nullptr;
  MXPipe* secondServer = nullptr;
  PipePair(&secondClient, &secondServer);
  TestComm second(&clientSession, secondClient);
  // The main thread takes the first id of the first communication, so the
  // other thread's id there is not the first id of the second one.
  const uint32_t mainId = NewPipeId(client);
  uint32_t onFirst = 0;
  uint32_t onSecond = 0;
  uint32_t firstAgain = 0;
  // One thread goes from the first communication to the second and back. A single id kept per
  // thread would show here, either as the first id coming back from the second communication or as
  // the second's coming back in the last call.
  std::thread([&] {
    onFirst = NewPipeId(client);
    onSecond = NewPipeId(&second);
    firstAgain = NewPipeId(client);
  }).join();
  EXPECT_NE(onFirst, mainId);
  EXPECT_EQ(onSecond, 1u);  // the second pipe's first NextID
  EXPECT_NE(onSecond, onFirst);
  EXPECT_EQ(firstAgain, onFirst);
}

TEST_F(CommTest, NewJobsCarryTheDatabaseIdAndNeedAPipe) {
  ZrZarnComJob* codec = nullptr;
  ASSERT_EQ(client->NewJob(codec, nullptr, 0, 0), 0);
  EXPECT_EQ(codec->GetJob()->dbId, -1);
  EXPECT_EQ(codec->GetJob()->jobState, ZrCS_WRITE);
  EXPECT_EQ(codec->GetJob()->cursor, 40u);
  EXPECT_EQ(ZrCommunication::CurrentJob(), codec->GetJob());
  // The id is set while a job is already current, and that job takes it too: its dbId goes from -1
  // to 5 without a new NewJob.
  client->SetDatabaseId(5);
  EXPECT_EQ(codec->GetJob()->dbId, 5);
  client->FreeJob(codec);
  EXPECT_EQ(ZrCommunication::CurrentJob(), nullptr);

  // Asynchronous jobs: asked for, or on the asynchronous pipe.
  for (uint32_t async = 0; async < 2; ++async) {
    // The two rounds reach an asynchronous job by different ways. Round 0 passes the pipe's
    // AsyncID with the flag at 0, round 1 passes id 0 with the flag at 1. Both give a job without
    // a condition and with the same two flags.
    uint32_t id = async != 0 ? 0 : clientPipe->AsyncID();
    ASSERT_EQ(client->NewJob(codec, &id, 0, async), 0);
    EXPECT_EQ(codec->GetJob()->GetCondition(), nullptr) << async;
    EXPECT_EQ(codec->GetJob()->GetFlags(), Job::kAutoDelete | Job::kSendWhole) << async;
    client->FreeJob(codec);
  }
  ASSERT_EQ(client->NewJob(codec, nullptr, 0, 0), 0);
  EXPECT_NE(codec->GetJob()->GetCondition(), nullptr);
  EXPECT_EQ(codec->GetJob()->GetFlags(), 0);
  // A new job frees the thread's previous current job.
  ZrZarnComJob* next = nullptr;
  // The job behind codec is gone after this call, so codec must not be read or freed until another
  // NewJob overwrites it, as the unconnected one below does with null.
  ASSERT_EQ(client->NewJob(next, nullptr, 0, 0), 0);
  EXPECT_EQ(ZrCommunication::CurrentJob(), next->GetJob());
  client->FreeJob(next);

  TestComm unconnected(&clientSession, nullptr);
  EXPECT_EQ(unconnected.NewJob(codec, nullptr, 0, 0), -2501);
  EXPECT_EQ(codec, nullptr);
}

TEST_F(CommTest, SendJobChecksAndAlwaysFreesTheJob) {
  struct Case {
    const char* name;
    uint32_t objRid;
    bool reply;
    int32_t state;
    int expected;
  } cases[] = {
      {"no serving object", 0, false, ZrCS_WRITE, -2516},
      {"a reply needs none", 0, true, ZrCS_WRITE, 0},
      {"not being built", 1, false, ZrCS_READ, -2502},
  };
  for (const Case& c : cases) {
    ZrZarnComJob* codec = nullptr;
    ASSERT_EQ(client->NewJob(codec, nullptr, 0, 0), 0) << c.name;
    codec->GetJob()->SetHeader(0xAA10, c.objRid, 0x1005);
    // Overwriting the state turns a freshly built job into one that looks received, which is what
    // the third case needs to be refused with -2502.
    codec->GetJob()->jobState = c.state;
    // Object 0 is refused by SendJob but accepted by SendReply, so the first two cases differ only
    // in the call made here.
    const int result = c.reply ? client->SendReply(codec, 0) : client->SendJob(codec, 0);
    EXPECT_EQ(result, c.expected) << c.name;
    // The job is consumed on refusal just as on success, so a caller must not free it after either
    // call, whatever the result.
    EXPECT_EQ(codec, nullptr) << c.name;
    EXPECT_EQ(ZrCommunication::CurrentJob(), nullptr) << c.name;
  }
  // The reply sent above arrives whole.
  ZrZarnComJob* received = nullptr;
  ASSERT_EQ(server->ReceiveRequest(received, 0), 0);
  EXPECT_EQ(received->GetJob()->sc, 0x1005);
  server->FreeJob(received);
}

// A thread's freed jobs leave their memory for its next ones: long and
// short requests and replies in turn each start with the header area alone
// and arrive with exactly their own bytes, also a job of several blocks
// received into room that a longer one left.
TEST_F(CommTest, JobsAfterLongerOnesCarryOnlyTheirOwnBytes) {
  const uint32_t counts[] = {700, 1, 350, 0, 700};
  for (uint32_t n = 0; n < sizeof counts / sizeof counts[0]; ++n) {
    const uint32_t count = counts[n];
    std::vector<int32_t> values(count);
    for (uint32_t i = 0; i < count; ++i) values[i] = static_cast<int32_t>(n * 1000 + i);
    ZrZarnComJob* codec = nullptr;
    ASSERT_EQ(client->NewJob(codec, nullptr, 0, 0), 0);
    EXPECT_EQ(codec->GetJob()->Size(), 40) << count;
    EXPECT_EQ(codec->GetJob()->length, 0u) << count;
    codec->GetJob()->SetHeader(0xAA10, 1, 0x1006);
    if (count != 0) {
      ASSERT_EQ(codec->PutData(values.data(), kZrTypeInt, count), 0);
    }
    ASSERT_EQ(client->SendJob(codec, 0), 0);

    ZrZarnComJob* request = nullptr;
    ASSERT_EQ(server->ReceiveRequest(request, 0), 0);
    EXPECT_EQ(request->GetJob()->Size(), static_cast<int32_t>(40 + 4 * count)) << count;
    EXPECT_EQ(request->GetJob()->length, 4 * count) << count;
    std::vector<int32_t> got(count);
    if (count != 0) {
      ASSERT_EQ(request->GetData(got.data(), kZrTypeInt, count), 0);
    }
    EXPECT_EQ(got, values) << count;
    ZrZarnComJob* reply = nullptr;
    ASSERT_EQ(server->NewReplyJob(request, reply), 0);
    server->FreeJob(request);
    EXPECT_EQ(reply->GetJob()->Size(), 40) << count;
    for (int32_t& value : values) value = -value;
    if (count != 0) {
      ASSERT_EQ(reply->PutData(values.data(), kZrTypeInt, count), 0);
    }
    ASSERT_EQ(server->SendReply(reply, 0), 0);

    ZrZarnComJob* answer = nullptr;
    ASSERT_EQ(client->ReceiveReply(answer, nullptr), 0);
    EXPECT_EQ(answer->GetJob()->Size(), static_cast<int32_t>(40 + 4 * count)) << count;
    EXPECT_EQ(answer->GetJob()->length, 4 * count) << count;
    if (count != 0) {
      ASSERT_EQ(answer->GetData(got.data(), kZrTypeInt, count), 0);
    }
    EXPECT_EQ(got, values) << count;
    client->FreeJob(answer);
  }
}

// A job made after a freed one, which leaves it to the thread, is what a
// new job is, whichever communication freed it: nothing of the old job's
// fields, state or flags stays, and its codec speaks for the new owner.
TEST_F(CommTest, AJobAfterAFreedOneStartsAsNew) {
  ZrZarnComJob* used = nullptr;
  ASSERT_EQ(server->NewJob(used, nullptr, 0, 0), 0);
  ZrCommJob* old = used->GetJob();
  old->SetHeader(0xAA30, 9, 0x3080);
  old->ret = -2000;
  old->dbId = 7;
  old->transId = 12;
  old->namesTransaction = true;
  old->checkSum = 5;
  old->profiling[0] = old->profiling[3] = 3;
  old->secondId = 4;
  old->position = 33;
  old->Finish();
  old->ResetCompletion();
  old->SetFlags(Job::kSendWhole);
  int32_t value = 41;
  ASSERT_EQ(used->PutData(&value, kZrTypeInt, 1), 0);
  server->FreeJob(used);

  ZrZarnComJob* codec = nullptr;
  ASSERT_EQ(client->NewJob(codec, nullptr, 0, 0), 0);
  ZrCommJob* job = codec->GetJob();
  EXPECT_EQ(codec->GetPartner(), client);
  EXPECT_EQ(job->GetCodec(), codec);
  EXPECT_EQ(job->GetState(), Job::kInitialized);
  EXPECT_EQ(job->GetResult(), 0);
  EXPECT_EQ(job->GetFlags(), 0);
  EXPECT_NE(job->GetCondition(), nullptr);
  EXPECT_EQ(job->objRid, 0u);
  EXPECT_EQ(job->clrId, 0);
  EXPECT_EQ(job->sc, 0);
  EXPECT_EQ(job->ret, 0);
  EXPECT_EQ(job->dbId, -1);
  EXPECT_EQ(job->transId, 0u);
  EXPECT_FALSE(job->namesTransaction);
  EXPECT_EQ(job->checkSum, 0u);
  EXPECT_EQ(job->profiling[0] | job->profiling[1] | job->profiling[2] | job->profiling[3], 0u);
  EXPECT_EQ(job->secondId, 0u);
  EXPECT_EQ(job->position, 0u);
  EXPECT_EQ(job->length, 0u);
  EXPECT_EQ(job->jobState, ZrCS_WRITE);
  EXPECT_EQ(job->cursor, 40u);
  EXPECT_EQ(job->Size(), 40);
  client->FreeJob(codec);
}

TEST_F(CommTest, ABrokenLinkAtSendIsTheSessionsLastError) {
  serverPipe->ForceClose();
  clientPipe->ForceClose();
  EXPECT_FALSE(client->IsConnected());
  ZrZarnComJob* codec = nullptr;
  // Building a job still works on the closed pipe. The broken link is first reported when the job
  // is sent.
  ASSERT_EQ(client->NewJob(codec, nullptr, 0, 0), 0);
  codec->GetJob()->SetHeader(0xAA10, 1, 0x1005);
  EXPECT_EQ(client->SendJob(codec, 0), -2506);
  EXPECT_EQ(codec, nullptr);
  EXPECT_EQ(clientSession.GetLastBaseError(static_cast<unsigned short>(0)), -2506);
}

TEST_F(CommTest, TheReplysReturnCodeIsTheResultOfFreeJob) {
  uint32_t pipeId = 0;
  ASSERT_EQ(SendRequest(0xAA10, 1, 0x1006, 41, &pipeId), 0);
  ZrZarnComJob* request = nullptr;
  ASSERT_EQ(server->ReceiveRequest(request, 0), 0);
  EXPECT_EQ(request->GetJob()->sc, 0x1006);
  EXPECT_EQ(request->GetJob()->cursor, 40u);
  int32_t value = 0;
  ASSERT_EQ(request->GetData(&value, kZrTypeInt, 1), 0);
  EXPECT_EQ(value, 41);
  // Client and server run on this one thread, yet each communication keeps its own last id.
  // Receiving the request has set the server's to the id the client sent under.
  EXPECT_EQ(*server->LastID(0), pipeId);
  ASSERT_EQ(Reply(request, -2000), 0);

  uint16_t id = static_cast<uint16_t>(pipeId);
  ZrZarnComJob* reply = nullptr;
  // Receiving succeeds with 0 although the reply carries -2000. The server's code comes out only
  // from FreeJob, so a caller that ignores that result loses the error.
  ASSERT_EQ(client->ReceiveReply(reply, &id), 0);
  EXPECT_EQ(reply->GetJob()->jobState, ZrCS_READ);
  EXPECT_EQ(client->FreeJob(reply), -2000);
  EXPECT_EQ(reply, nullptr);
}

// A server's base is the client's open database, which a close on
// another worker can delete while this worker still answers a request that
// does not use it (a check for events): the reply never looks at the base.
// The address-sanitizer build shows the read of the deleted base.
TEST_F(CommTest, AServersReplyDoesNotLookAtItsBase) {
  auto* gone = new Session;
  server->SetBase(gone);
  delete gone;
  uint32_t pipeId = 0;
  ASSERT_EQ(SendRequest(0xAA10, 1, 0x1006, 7, &pipeId), 0);
  ZrZarnComJob* request = nullptr;
  ASSERT_EQ(server->ReceiveRequest(request, 0), 0);
  ASSERT_EQ(Reply(request, 0), 0);
  server->SetBase(nullptr);
  uint16_t id = static_cast<uint16_t>(pipeId);
  ZrZarnComJob* reply = nullptr;
  ASSERT_EQ(client->ReceiveReply(reply, &id), 0);
  EXPECT_EQ(client->FreeJob(reply), 0);
}

// A request whose header the server refuses is answered on its own pipe:
// the error reply, made without a pipe id, takes the refused request's id
// and not the one of the request that the thread received before it.
TEST_F(CommTest, TheErrorReplyToARefusedHeaderGoesOnThatRequestsPipe) {
  struct Case {
    const char* name;
    int16_t ret;     // the return code in the header
    bool badMagic;   // the first two bytes overwritten
    int refused;     // what the receive gives
  } cases[] = {
      {"the partner reports a checksum failure", -2535, false, -2535},
      {"unknown magic", 0, true, -2503},
  };
  uint32_t good = 11, refused = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SendRequest(0xAA10, 1, 0x1006, 1, &good), 0);
    ZrZarnComJob* request = nullptr;
    ASSERT_EQ(server->ReceiveRequest(request, 0), 0);
    server->FreeJob(request);
    // The refused request, on another pipe of the client.
    ZrZarnComJob* codec = nullptr;
    ASSERT_EQ(client->NewJob(codec, &refused, 0, 0), 0);
    ZrCommJob* job = codec->GetJob();
    job->SetHeader(0xAA10, 1, 0x1006);
    int32_t value = 2;
    codec->PutData(&value, kZrTypeInt, 1);
    job->WriteHeader(&codectest::TypeMgr(), 0x956, c.ret, zrjobheader::kHeaderSize);
    if (c.badMagic) {
      uint32_t two = 2;
      unsigned char* magic = job->GetData()->GetPtr(0, &two);
      magic[0] = 0xEF;
      magic[1] = 0xBE;
    }
    ZrCommunication::ExchangeCurrentJob(nullptr);
    ASSERT_EQ(clientPipe->Send(job, 1), 0);
    client->FreeJob(codec);
    EXPECT_EQ(server->ReceiveRequest(request, 0), c.refused);
    EXPECT_EQ(request, nullptr);
    EXPECT_EQ(*server->LastID(0), refused);
    // The error reply as the main server makes it.
    ZrZarnComJob* reply = nullptr;
    ASSERT_EQ(server->NewJob(reply, nullptr, 0, 0), 0);
    ASSERT_EQ(server->SendReply(reply, static_cast<int16_t>(c.refused)), 0);
    int onRefused = 0, onGood = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (onRefused == 0 && onGood == 0 && std::chrono::steady_clock::now() < until) {
      ASSERT_EQ(clientPipe->HasBeenReceived(refused, 0, &onRefused), 0);
      ASSERT_EQ(clientPipe->HasBeenReceived(good, 0, &onGood), 0);
      std::this_thread::yield();
    }
    EXPECT_NE(onRefused, 0);
    EXPECT_EQ(onGood, 0) << "the reply went on the pipe of the request before";
    // The caller of the refused request reads the error.
    uint16_t id = static_cast<uint16_t>(onGood != 0 ? good : refused);
    int answer = client->ReceiveReply(reply, &id);
    if (answer == 0) answer = client->FreeJob(reply);
    EXPECT_EQ(answer, c.refused);
  }
}

TEST_F(CommTest, AnEventBeforeTheReplyGoesToTheHandlerAndTheWaitGoesOn) {
  SeenEvents events;
  client->SetEventHandler(&events);
  uint32_t pipeId = 0;
  ASSERT_EQ(SendRequest(0xAA10, 1, 0x1006, 0, &pipeId), 0);
  ZrZarnComJob* request = nullptr;
  ASSERT_EQ(server->ReceiveRequest(request, 0), 0);
  // The event is made as the server's events are, beside the request.
  ZrCommJob* requestJob = ZrCommunication::ExchangeCurrentJob(nullptr);
  ZrZarnComJob* event = nullptr;
  // NewJob frees the thread's current job, which would be the request still to be answered.
  // Exchanging it for null first and putting it back after the send keeps it alive for Reply.
  ASSERT_EQ(server->NewJob(event, &pipeId, 0, 0), 0);
  event->GetJob()->SetHeader(0xAA70, 1, 0x6008);
  // The event uses the request's own pipe id and is sent before the reply, so the client's wait on
  // that id meets it first.
  ASSERT_EQ(server->SendJob(event, 0), 0);
  ZrCommunication::ExchangeCurrentJob(requestJob);
  ASSERT_EQ(Reply(request, 3), 0);

  uint16_t id = static_cast<uint16_t>(pipeId);
  ZrZarnComJob* reply = nullptr;
  ASSERT_EQ(client->ReceiveReply(reply, &id), 0);
  EXPECT_EQ(events.codes, std::vector<uint16_t>{0x6008});
  EXPECT_EQ(client->FreeJob(reply), 3);
  // The handler is a local object while the client belongs to the fixture and outlives it, so it
  // is taken out before the test body ends.
  client->SetEventHandler(nullptr);
}

// While the watcher thread is still busy with one note, the next notes of
// the asynchronous pipe wait in the receive list; a thread waiting for its
// reply must not take one of them in place of the reply.
TEST_F(CommTest, TwoNotesOnTheAsynchronousPipeDoNotTakeTheWaitingReplysPlace) {
  ASSERT_EQ(SendRequest(0xAA10, 1, 0x1006, 0), 0);
  // The id is kept now because making the notes moves the server's last id to the asynchronous
  // pipe. It has to be set back before the reply is made.
  const uint32_t pipeId = *client->LastID(0);
  ZrZarnComJob* request = nullptr;
  ASSERT_EQ(server->ReceiveRequest(request, 0), 0);
  // The notes are made as the server's are, beside the request.
  ZrCommJob* requestJob = ZrCommunication::ExchangeCurrentJob(nullptr);
  const uint16_t codes[] = {0x6001, 0x6002};
  for (uint16_t code : codes) {
    uint32_t asyncId = serverPipe->AsyncID();
    ZrZarnComJob* note = nullptr;
    ASSERT_EQ(server->NewJob(note, &asyncId, 0, 1), 0);
    note->GetJob()->SetHeader(0xAA60, 1, code);
    // The body repeats the code of the header, so the checks at the end show that each note kept
    // its own data as well as its place.
    int32_t value = code;
    note->PutData(&value, kZrTypeInt, 1);
    ASSERT_EQ(server->SendJob(note, 0), 0);
  }
  *server->LastID(0) = pipeId;
  ZrCommunication::ExchangeCurrentJob(requestJob);
  ASSERT_EQ(Reply(request, 3), 0);
  // The notes and the reply leave in this order on one socket: once the
  // reply is there, both notes are ready before it.
  for (int arrived = 0; arrived == 0;) {
    ASSERT_EQ(clientPipe->HasBeenReceived(pipeId, 0, &arrived), 0);
    if (arrived == 0) std::this_thread::yield();
  }

  ZrZarnComJob* reply = nullptr;
  // With a null id the wait falls back on the thread's last id. The check of jobId below proves
  // that the reply was taken and not one of the notes queued ahead of it.
  ASSERT_EQ(client->ReceiveReply(reply, nullptr), 0);
  EXPECT_EQ(reply->GetJob()->jobId, pipeId);
  EXPECT_EQ(client->FreeJob(reply), 3);

  // Both notes are still there for the watcher, in their order.
  for (uint16_t code : codes) {
    uint16_t asyncId = static_cast<uint16_t>(clientPipe->AsyncID());
    ZrZarnComJob* note = nullptr;
    // Polling is enough here, as both notes had arrived before the reply was seen.
    ASSERT_EQ(client->PollJob(note, &asyncId), 0);
    EXPECT_EQ(note->GetJob()->sc, code);
    int32_t value = 0;
    ASSERT_EQ(note->GetData(&value, kZrTypeInt, 1), 0);
    EXPECT_EQ(value, code);
    client->FreeJob(note);
  }
}

TEST_F(CommTest, TheWaitEndsWithABrokenLinkWhenTheServerCloses) {
  uint32_t pipeId = 0;
  ASSERT_EQ(SendRequest(0xAA10, 1, 0x1006, 0, &pipeId), 0);
  ZrZarnComJob* request = nullptr;
  ASSERT_EQ(server->ReceiveRequest(request, 0), 0);
  // The request is dropped without an answer, so only the closing of the link can end the client's
  // wait.
  server->FreeJob(request);
  serverPipe->ForceClose();
  uint16_t id = static_cast<uint16_t>(pipeId);
  ZrZarnComJob* reply = nullptr;
  EXPECT_EQ(client->ReceiveReply(reply, &id), -2506);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(clientSession.GetLastBaseError(static_cast<unsigned short>(0)), -2506);
}

// Sockets whose reads may time out while the connection stays (the
// non-blocking mode): the session's exception hub decides whether a wait
// for a reply goes on.
class CommTimeOutTest : public CommTest {
 protected:
  void Configure() override {
    config_.Set("", "socketBlockingMode", "NonBlocking");
    StartLayer(config_);
  }
  TestConfig config_;
};

// A wait that the session's exception hub gives up (-2510) leaves the
// request's reply to come later, and the transport keeps it. The thread's
// next request must not take that late reply for its own: it goes on a new
// pipe and gets its own answer.
TEST_F(CommTimeOutTest, ARequestAfterAGivenUpWaitGetsItsOwnReply) {
  clientPipe->SetTimeoutHandler(&ZrClientTimeoutHandler);
  ASSERT_EQ(Communication::SetDefaultTimeout(clientPipe, 1), 0);
  clientSession.recorder.errorAnswer = 2;
  // The server answers the first request once the client gave its wait up,
  // before it receives the second one.
  std::promise<void> gaveUp;
  std::future<void> given = gaveUp.get_future();
  int32_t secondValue = 0;
  std::thread serverSide([&] {
    ZrZarnComJob* first = nullptr;
    if (server->ReceiveRequest(first, 0) != 0) return;
    given.wait();
    if (Reply(first, 1) != 0) return;
    ZrZarnComJob* second = nullptr;
    if (server->ReceiveRequest(second, 0) != 0) return;
    second->GetData(&secondValue, kZrTypeInt, 1);
    Reply(second, 2);
  });
  uint32_t firstPipe = 0;
  EXPECT_EQ(SendRequest(0xAA10, 1, 0x1006, 1, &firstPipe), 0);
  ZrZarnComJob* reply = nullptr;
  EXPECT_EQ(client->ReceiveReply(reply, nullptr), -2510);
  EXPECT_EQ(reply, nullptr);
  gaveUp.set_value();
  clientSession.recorder.errorAnswer = 0;
  uint32_t secondPipe = 0;
  EXPECT_EQ(SendRequest(0xAA10, 1, 0x1006, 2, &secondPipe), 0);
  EXPECT_NE(secondPipe, firstPipe);
  EXPECT_EQ(client->ReceiveReply(reply, nullptr), 0);
  EXPECT_EQ(client->FreeJob(reply), 2);
  serverSide.join();
  EXPECT_EQ(secondValue, 2);
}

TEST_F(CommTest, PollJobFindsOnlyWhatHasArrived) {
  ZrZarnComJob* codec = nullptr;
  uint16_t id = 9;
  // Nothing has been sent under id 9, so the poll returns -2505 at once with a null job and does
  // not wait.
  EXPECT_EQ(server->PollJob(codec, &id), -2505);
  EXPECT_EQ(codec, nullptr);
  uint32_t pipeId = 9;
  ASSERT_EQ(SendRequest(0xAA10, 1, 0x1006, 0, &pipeId), 0);
  int arrived = 0;
  // PollJob does not wait, so the test first spins until the request is in. Polling straight after
  // the send could still give -2505.
  while (arrived == 0) {
    ASSERT_EQ(serverPipe->HasBeenReceived(9, 0, &arrived), 0);
    std::this_thread::yield();
  }
  ASSERT_EQ(server->PollJob(codec, &id), 0);
  EXPECT_EQ(codec->GetJob()->sc, 0x1006);
  EXPECT_EQ(codec->GetJob()->jobState, ZrCS_READ);
  server->FreeJob(codec);
}

TEST_F(CommTest, TheFirstChecksummedRequestSwitchesChecksumsOn) {
  ASSERT_EQ(server->GetCheckSums(), 0);
  // A request without a checksum comes first, to show that receiving alone leaves the server's
  // setting at 0.
  ASSERT_EQ(SendRequest(0xAA10, 1, 0x1006, 1), 0);
  ZrZarnComJob* request = nullptr;
  ASSERT_EQ(server->ReceiveRequest(request, 0), 0);
  EXPECT_EQ(server->GetCheckSums(), 0);
  server->FreeJob(request);

  client->SetCheckSums(1);
  ASSERT_EQ(SendRequest(0xAA10, 1, 0x1006, 2), 0);
  ASSERT_EQ(server->ReceiveRequest(request, 0), 0);
  EXPECT_EQ(server->GetCheckSums(), 1);
  ZrZarnComJob* reply = nullptr;
  ASSERT_EQ(server->NewReplyJob(request, reply), 0);
  // The server was never told to use checksums, yet its reply has a nonzero one as soon as it is
  // made, before any send.
  EXPECT_NE(reply->GetJob()->checkSum, 0u);
  server->FreeJob(reply);
  server->FreeJob(request);
}

TEST_F(CommTest, AnEventJobIsReceivedWithItsReaderAtTheStart) {
  ASSERT_EQ(SendRequest(0xAA60, 1, 0x6004, 0), 0);
  ZrZarnComJob* request = nullptr;
  ASSERT_EQ(server->ReceiveRequest(request, 0), 0);
  // An ordinary request above starts its reader at 40; this one starts at 0, so the code reading
  // an event has to begin at the front of the job.
  EXPECT_EQ(request->GetJob()->cursor, 0u);
  server->FreeJob(request);
}

TEST_F(CommTest, TheChannelCipherMayShrinkInPlaceButNeverGrow) {
  struct Case {
    const char* name;
    int change;
    bool inPlace;
    uint32_t properties;
    int expected;
    uint32_t received;  // body length at the server
  } cases[] = {
      {"3 shorter in place, property bit 0", -3, true, 1, 0, 5},
      {"3 shorter in place, no shrinking", -3, true, 0, 0, 5},
      {"into its own buffer, 2 longer", 2, false, 0, 0, 10},
      {"1 longer in place", 1, true, 1, -2642, 0},
  };
  for (const Case& c : cases) {
    // A new object for each round starts the count afresh, so one call means one run of the cipher
    // per SendJob.
    auto* security = new TestSecurity(c.change, c.inPlace);
    security->SetProperties(c.properties);
    client->SetSecurity(security);
    const uint32_t sentBefore = clientPipe->MessagesSent();
    ZrZarnComJob* codec = nullptr;
    ASSERT_EQ(client->NewJob(codec, nullptr, 0, 0), 0);
    codec->GetJob()->SetHeader(0xAA10, 1, 0x1006);
    const int64_t body = 0x0102030405060708;
    // Eight chars make a body of 8 bytes, from which the received lengths follow: 8 - 3 = 5 and 8
    // + 2 = 10.
    codec->PutData(&body, kZrTypeChar, 8);
    EXPECT_EQ(client->SendJob(codec, 0), c.expected) << c.name;
    EXPECT_EQ(codec, nullptr) << c.name;
    EXPECT_EQ(security->calls, 1) << c.name;
    // Property value 1 reaches the cipher as 3, with bit 1 added, while 0 arrives unchanged.
    EXPECT_EQ(security->seenProperties, c.properties == 1 ? 3u : c.properties) << c.name;
    if (c.expected != 0) {
      // The cipher has already run when the growth is found, but the message count stays the same:
      // nothing reached the pipe. The round ends here because the server would have no request to
      // receive.
      EXPECT_EQ(clientPipe->MessagesSent(), sentBefore) << c.name;
      continue;
    }
    ZrZarnComJob* request = nullptr;
    ASSERT_EQ(server->ReceiveRequest(request, 0), 0) << c.name;
    EXPECT_EQ(request->GetJob()->length, c.received) << c.name;
    server->FreeJob(request);
  }
  client->SetSecurity(nullptr);
}

TEST_F(CommTest, TheTimeOutPolicyKeepsWaitingOnlyForAnswersTwoToFive) {
  for (int answer = 0; answer <= 6; ++answer) {
    clientSession.recorder.errorAnswer = answer;
    // Answers 2, 3, 4 and 5 give 1 and the wait goes on; 0, 1 and 6 give 0.
    EXPECT_EQ(ZrClientTimeoutHandler(clientPipe, 0), answer >= 2 && answer <= 5 ? 1 : 0) << answer;
  }
  // Each of the seven rounds reports -2510 once, whether or not the wait goes on. The list is
  // compared before the server pipe is tried.
  EXPECT_EQ(clientSession.recorder.errors, std::vector<int>(7, -2510));
  EXPECT_EQ(ZrClientTimeoutHandler(serverPipe, 0), 0);  // its user is no client communication
}

TEST_F(CommTest, KeepAliveSettingsGoToThePipe) {
  // The call succeeds with these values, yet the pipe's property stays 0. The result alone does
  // not tell whether keep-alive is on.
  EXPECT_EQ(client->SetKeepAlive(5, -1, 0), 0);
  int32_t on = 0;
  ASSERT_EQ(clientPipe->GetProperty(4, nullptr, &on), 0);
  EXPECT_EQ(on, 0);
  ASSERT_EQ(client->SetKeepAlive(700, 30, 0), 0);
  int32_t interval = 0;
  int32_t timeout = 0;
  ASSERT_EQ(client->GetKeepAlive(interval, timeout), 0);
  EXPECT_EQ(interval, 700);
  EXPECT_EQ(timeout, 30);
  ASSERT_EQ(clientPipe->GetProperty(4, nullptr, &on), 0);
  EXPECT_EQ(on, 1);
}

TEST_F(CommTest, TheServerAnswersWithTheClientsVersions) {
  // The word class names the type even where something else in scope has the same name. The object
  // has no pipe, which is why the registration calls below answer -2506, the code of a broken
  // link.
  class ZrCommServer fresh(&codectest::TypeMgr(), nullptr);
  EXPECT_EQ(fresh.SecondVersion(), 1);
  fresh.SetClientSecondVersion(0);
  EXPECT_EQ(fresh.SecondVersion(), 0);
  fresh.SetClientVersion(0x605);
  // The first call fixes the answer: a client version set after it, such as 0x700 below, no longer
  // changes the result. The version must therefore be set before anyone asks.
  EXPECT_EQ(fresh.ServerVersion(), 0x605);
  fresh.SetClientVersion(0x700);
  EXPECT_EQ(fresh.ServerVersion(), 0x605);  // cached
  EXPECT_EQ(fresh.GetRole(), 2);
  ZrComReg* service = nullptr;
  EXPECT_EQ(fresh.FindRegistration(1, service), -2506);
  uint32_t number = 9;
  EXPECT_EQ(fresh.GetRegistration(0xAA40, ZrString("x"), number), -2506);
  EXPECT_EQ(ZrGetCurrentProcess(), nullptr);
  char host[64];
  EXPECT_EQ(fresh.GetHostname(host, sizeof host), 0);
  EXPECT_NE(host[0], '\0');
}
