// The reading turn of a pipe: a caller that waits for a job of its own
// while the turn is free reads the connection itself, delivers what it reads
// for others, gives the turn back when bytes or other callers are left for
// the receiver, and ends its receive on a closed connection, a keep-alive
// close and the receive time-out as a caller waiting for the receiver does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "capture.h"
#include "neterrcodes.h"
#include "pipetestfixture.h"

namespace {

using std::chrono::hours;

// The watcher of the asynchronous identifier on a thread of its own: it
// waits for one event and never reads the connection itself.
class Watcher {
 public:
  explicit Watcher(MXPipe* pipe)
      : thread_([this, pipe] {
          TestJob job(pipe->AsyncID(), 1);
          result_ = pipe->Receive(job.get(), 1);
          bytes_ = job.Bytes();
        }) {}
  int Result() { Join(); return result_; }
  std::vector<unsigned char> Bytes() { Join(); return bytes_; }

 private:
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  int result_ = 1;
  std::vector<unsigned char> bytes_;
  std::thread thread_;  // last: the members it writes are made before it starts
};

class PipeTurnTest : public PipeTest {
 protected:
  // A client pipe to the raw peer after one exchange that the receiver
  // read for the waiting caller, which leaves the turn free (and, here,
  // free for as long as the test needs).
  MXPipe* PipeWithFreeTurn() {
    pipe_ = ClientToRaw(listener_, peer_);
    pipe_->SetProperty(1, nullptr, 1);
    PipeTestAccess::KeepFreedTurn(pipe_, hours(1));
    server_.reset(new RawServer(*peer_));
    ExchangeThroughTheReceiver(pipe_, 1);
    EXPECT_TRUE(PipeTestAccess::AwaitTurn(pipe_, PipeTestAccess::kFree));
    return pipe_;
  }
  // A caller's request and its reply, written once the caller waits (the
  // receiver reads it for the caller unless the turn is free).
  void ExchangeThroughTheReceiver(MXPipe* pipe, unsigned seed) {
    Caller caller(pipe, seed);
    EXPECT_EQ(server_->Request(), caller.Id());
    EXPECT_TRUE(PipeTestAccess::AwaitWaiters(pipe, caller.Id()));
    EXPECT_TRUE(peer_->Write(server_->Reply(caller.Id(), Pattern(10, 100 + seed))));
    EXPECT_EQ(caller.Result(), 0);
    EXPECT_EQ(caller.Bytes(), Pattern(10, 100 + seed));
  }

  // A caller's request and its reply, written while the caller holds the
  // turn it found free: it reads the reply itself and leaves the turn free.
  void ExchangeThroughTheReaderItself(MXPipe* pipe, unsigned seed) {
    Caller caller(pipe, seed);
    EXPECT_EQ(server_->Request(), caller.Id());
    EXPECT_TRUE(PipeTestAccess::AwaitTurn(pipe, PipeTestAccess::kCaller));
    EXPECT_TRUE(peer_->Write(server_->Reply(caller.Id(), Pattern(10, 100 + seed))));
    EXPECT_EQ(caller.Result(), 0);
    EXPECT_EQ(caller.Bytes(), Pattern(10, 100 + seed));
    EXPECT_EQ(PipeTestAccess::TurnOf(pipe), PipeTestAccess::kFree);
  }

  RawSocket listener_;
  std::unique_ptr<RawSocket> peer_;
  std::unique_ptr<RawServer> server_;
  MXPipe* pipe_ = nullptr;
};

// The caller reads its reply itself and hands what came before it on: an
// event to the watcher of the asynchronous identifier, a job nobody waits
// for to the ready list; the turn is free again afterwards.
TEST_F(PipeTurnTest, ACallerReadsItsReplyAndHandsTheOthersOn) {
  MXPipe* pipe = PipeWithFreeTurn();
  Watcher watcher(pipe);
  ASSERT_TRUE(PipeTestAccess::AwaitWaiters(pipe, pipe->AsyncID()));
  for (unsigned round = 2; round <= 4; ++round) {
    SCOPED_TRACE(round);
    Caller caller(pipe, round);
    ASSERT_EQ(server_->Request(), caller.Id());
    ASSERT_TRUE(PipeTestAccess::AwaitTurn(pipe, PipeTestAccess::kCaller));
    if (round == 2) {
      ASSERT_TRUE(peer_->Write(Joined({server_->Reply(pipe->AsyncID(), Pattern(20, 7)),
                                       server_->Reply(77, Pattern(30, 77)),
                                       server_->Reply(caller.Id(), Pattern(10, 100 + round))})));
    } else {
      ASSERT_TRUE(peer_->Write(server_->Reply(caller.Id(), Pattern(10, 100 + round))));
    }
    EXPECT_EQ(caller.Result(), 0);
    EXPECT_EQ(caller.Bytes(), Pattern(10, 100 + round));
    EXPECT_EQ(PipeTestAccess::TurnOf(pipe), PipeTestAccess::kFree);
  }
  EXPECT_EQ(watcher.Result(), 0);
  EXPECT_EQ(watcher.Bytes(), Pattern(20, 7));
  TestJob other(77, 1);
  EXPECT_EQ(pipe->Receive(other.get(), 0), 0);
  EXPECT_EQ(other.Bytes(), Pattern(30, 77));
  EXPECT_EQ(pipe->MessagesReceived(), 6u);
  pipe->Release();
}

// A free turn goes to one caller only: a second caller finds none while the
// first holds it, nor does any caller while the receiver reads, and the
// watcher of the asynchronous identifier never takes it.
TEST_F(PipeTurnTest, AFreeTurnGoesToOneCallerOnly) {
  MXPipe* pipe = PipeWithFreeTurn();
  TestJob first(pipe->NextID(), 1), second(pipe->NextID(), 1), watcher(pipe->AsyncID(), 1);
  EXPECT_EQ(PipeTestAccess::TakeFreeTurn(pipe, watcher.get()), nullptr);
  EXPECT_EQ(PipeTestAccess::TurnOf(pipe), PipeTestAccess::kFree);
  EXPECT_NE(PipeTestAccess::TakeFreeTurn(pipe, first.get()), nullptr);
  EXPECT_EQ(PipeTestAccess::TurnOf(pipe), PipeTestAccess::kCaller);
  EXPECT_EQ(PipeTestAccess::TakeFreeTurn(pipe, second.get()), nullptr);
  EXPECT_EQ(PipeTestAccess::TurnOf(pipe), PipeTestAccess::kCaller);
  PipeTestAccess::GiveTurn(pipe, PipeTestAccess::kReceiver);
  EXPECT_EQ(PipeTestAccess::TakeFreeTurn(pipe, second.get()), nullptr);
  EXPECT_EQ(PipeTestAccess::TurnOf(pipe), PipeTestAccess::kReceiver);
  // The receiver reads for the next caller as before.
  ExchangeThroughTheReceiver(pipe, 3);
  pipe->Release();
}

// A turn that a caller leaves free and nobody takes goes back to the
// receiver, though the caller gives no signal: an event that arrives
// afterwards reaches the watcher of the asynchronous identifier, which
// never reads itself.
TEST_F(PipeTurnTest, AFreedTurnThatNobodyTakesGoesBackToTheReceiver) {
  MXPipe* pipe = PipeWithFreeTurn();
  {
    Caller caller(pipe, 2);
    ASSERT_EQ(server_->Request(), caller.Id());
    ASSERT_TRUE(PipeTestAccess::AwaitTurn(pipe, PipeTestAccess::kCaller));
    // The turn this caller leaves is kept for nobody.
    PipeTestAccess::KeepFreedTurn(pipe, std::chrono::milliseconds(0));
    ASSERT_TRUE(peer_->Write(server_->Reply(caller.Id(), Pattern(10, 102))));
    EXPECT_EQ(caller.Result(), 0);
    EXPECT_EQ(caller.Bytes(), Pattern(10, 102));
  }
  ASSERT_TRUE(PipeTestAccess::AwaitTurn(pipe, PipeTestAccess::kReceiver));
  Watcher watcher(pipe);
  ASSERT_TRUE(PipeTestAccess::AwaitWaiters(pipe, pipe->AsyncID()));
  ASSERT_TRUE(peer_->Write(server_->Reply(pipe->AsyncID(), Pattern(20, 8))));
  EXPECT_EQ(watcher.Result(), 0);
  EXPECT_EQ(watcher.Bytes(), Pattern(20, 8));
  pipe->Release();
}

// A turn is kept for callers from the receiver's first look at it, however
// long ago it was freed before: a caller that freed it read no clock. A
// look at the same free turn later keeps the first look's time.
TEST_F(PipeTurnTest, AFreedTurnIsKeptFromTheReceiversFirstLookAtIt) {
  using Clock = std::chrono::steady_clock;
  MXPipe* pipe = PipeWithFreeTurn();
  // The receiver freed the turn it read for before this; it may look at
  // the caller's free turn meanwhile, though not before the free.
  const Clock::time_point before = Clock::now();
  ExchangeThroughTheReaderItself(pipe, 2);
  const Clock::time_point later = before + hours(5);
  const Clock::time_point kept = PipeTestAccess::FreeTurnKeptUntil(pipe, later);
  EXPECT_GE(kept, before + hours(1));
  EXPECT_LE(kept, later + hours(1));
  EXPECT_EQ(PipeTestAccess::FreeTurnKeptUntil(pipe, later + hours(2)), kept);
  // The next free turn is timed anew.
  const Clock::time_point again = Clock::now();
  ExchangeThroughTheReaderItself(pipe, 3);
  const Clock::time_point next = PipeTestAccess::FreeTurnKeptUntil(pipe, later + hours(3));
  EXPECT_NE(next, kept);
  EXPECT_GE(next, again + hours(1));
  EXPECT_LE(next, later + hours(4));
  pipe->Release();
}

// Bytes read past the reply (the first block of a longer job) and another
// caller waiting for its own job both give the turn back to the receiver,
// which then reads for them.
TEST_F(PipeTurnTest, WhatIsLeftForTheReceiverGivesTheTurnBack) {
  MXPipe* pipe = PipeWithFreeTurn();
  const std::vector<unsigned char> longer = Pattern(250, 9);
  {
    Caller caller(pipe, 2);
    ASSERT_EQ(server_->Request(), caller.Id());
    ASSERT_TRUE(PipeTestAccess::AwaitTurn(pipe, PipeTestAccess::kCaller));
    ASSERT_TRUE(peer_->Write(Joined({server_->Reply(caller.Id(), Pattern(10, 102)),
                                     server_->Block(90, 250, 0, {longer.begin(), longer.begin() + 200}, 228)})));
    EXPECT_EQ(caller.Result(), 0);
    EXPECT_EQ(caller.Bytes(), Pattern(10, 102));
    EXPECT_EQ(PipeTestAccess::TurnOf(pipe), PipeTestAccess::kReceiver);
  }
  ASSERT_TRUE(peer_->Write(server_->Block(90, 250, 200, {longer.begin() + 200, longer.end()})));
  TestJob rest(90, 1);
  EXPECT_EQ(pipe->Receive(rest.get(), 1), 0);
  EXPECT_EQ(rest.Bytes(), longer);

  // The turn is free again after the next exchange that the receiver read;
  // then a caller reads while another waits for its own reply.
  {
    Caller caller(pipe, 3);
    ASSERT_EQ(server_->Request(), caller.Id());
    ASSERT_TRUE(PipeTestAccess::AwaitWaiters(pipe, caller.Id()));
    ASSERT_TRUE(peer_->Write(server_->Reply(caller.Id(), Pattern(10, 103))));
    EXPECT_EQ(caller.Result(), 0);
  }
  ASSERT_TRUE(PipeTestAccess::AwaitTurn(pipe, PipeTestAccess::kFree));
  Caller reading(pipe, 4);
  ASSERT_EQ(server_->Request(), reading.Id());
  ASSERT_TRUE(PipeTestAccess::AwaitTurn(pipe, PipeTestAccess::kCaller));
  Caller waiting(pipe, 5);
  ASSERT_EQ(server_->Request(), waiting.Id());
  ASSERT_TRUE(PipeTestAccess::AwaitWaiters(pipe, waiting.Id()));
  ASSERT_TRUE(peer_->Write(server_->Reply(reading.Id(), Pattern(10, 104))));
  EXPECT_EQ(reading.Result(), 0);
  EXPECT_EQ(PipeTestAccess::TurnOf(pipe), PipeTestAccess::kReceiver);
  ASSERT_TRUE(peer_->Write(server_->Reply(waiting.Id(), Pattern(10, 105))));
  EXPECT_EQ(waiting.Result(), 0);
  EXPECT_EQ(waiting.Bytes(), Pattern(10, 105));
  pipe->Release();
}

// A caller that reads for its reply ends with the broken link when the
// peer goes, and the pipe is closed; with the keep-alive close of a silent
// peer the same, and the close is logged.
TEST_F(PipeTurnTest, ACallerThatReadsEndsWithTheConnection) {
  for (bool keepAlive : {false, true}) {
    SCOPED_TRACE(keepAlive ? "keep-alive close" : "peer closes");
    EventCapture events;
    MXPipe* pipe = PipeWithFreeTurn();
    Caller caller(pipe, 2);
    ASSERT_EQ(server_->Request(), caller.Id());
    ASSERT_TRUE(PipeTestAccess::AwaitTurn(pipe, PipeTestAccess::kCaller));
    if (keepAlive) {
      pipe->SetProperty(5, nullptr, 300);
      pipe->SetProperty(6, nullptr, 1000);
      pipe->SetProperty(4, nullptr, 1);
    } else {
      peer_->Close();
    }
    EXPECT_EQ(caller.Result(), -2506);
    EXPECT_FALSE(pipe->IsConnected());
    TestJob after(pipe->NextID(), 1, Pattern(5, 1));
    EXPECT_EQ(pipe->Send(after.get(), 1), -2506);
    bool logged = false;
    for (const LoggedEvent& event : events.Snapshot())
      if (event.text.find("KeepAlive: close connection for base") != std::string::npos) logged = true;
    EXPECT_EQ(logged, keepAlive);
    pipe->Release();
    peer_.reset();
    listener_.Close();
  }
}

int AbortOnTimeout(Communication*, int) { return 1; }

class PipeTurnTimeoutTest : public PipeTurnTest {
 protected:
  void Configure() override {
    config_.Set("", "socketBlockingMode", "NonBlocking");
    StartLayer(config_);
  }
  TestConfig config_;
};

// The receive time-out reaches a caller that read for its reply: -2510,
// and the reply that comes late stays ready.
TEST_F(PipeTurnTimeoutTest, TheReceiveTimeOutEndsACallerThatReads) {
  MXPipe* pipe = PipeWithFreeTurn();
  pipe->SetTimeoutHandler(&AbortOnTimeout);
  ASSERT_EQ(Communication::SetDefaultTimeout(pipe, 1), 0);
  Caller caller(pipe, 2);
  ASSERT_EQ(server_->Request(), caller.Id());
  ASSERT_TRUE(PipeTestAccess::AwaitTurn(pipe, PipeTestAccess::kCaller));
  EXPECT_EQ(caller.Result(), -2510);
  EXPECT_TRUE(pipe->IsConnected());
  ASSERT_TRUE(peer_->Write(server_->Reply(caller.Id(), Pattern(10, 102))));
  TestJob late(caller.Id(), 1);
  EXPECT_EQ(pipe->Receive(late.get(), 1), 0);
  EXPECT_EQ(late.Bytes(), Pattern(10, 102));
  pipe->Release();
}

// On the server side a worker waiting for any request reads the next one
// itself; with two workers waiting the receiver keeps reading, so that a
// request for the second one is not left unread. The lone worker's later
// requests are written while the turn is free (and kept free), before the
// worker asks for them: only the worker's own reading can deliver them.
TEST_F(PipeTurnTest, ServerWorkersReadTheirNextRequests) {
  for (int workers : {1, 2}) {
    SCOPED_TRACE(workers);
    RawSocket client;
    MXPipe* pipe = ServerFromRaw(client);
    pipe->SetProperty(1, nullptr, 1);
    PipeTestAccess::KeepFreedTurn(pipe, hours(1));
    RawServer requests(client);
    std::mutex lock;
    std::set<uint32_t> served;
    const int perWorker = workers == 1 ? 3 : 1;
    const uint32_t total = static_cast<uint32_t>(workers * perWorker);
    // How many requests the lone worker may ask for.
    std::atomic<int> asked{workers == 1 ? 1 : perWorker};
    auto servedCount = [&] {
      std::lock_guard<std::mutex> guard(lock);
      return served.size();
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
      threads.emplace_back([&] {
        for (int i = 0; i < perWorker; ++i) {
          for (int look = 0; asked.load() <= i; ++look) {
            if (look == 20000) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          TestJob request(0, 1);
          if (pipe->Receive(request.get(), 1) != 0) return;
          if (request.Bytes() != Pattern(10, request->jobId)) return;
          std::lock_guard<std::mutex> guard(lock);
          served.insert(request->jobId);
        }
      });
    ASSERT_TRUE(PipeTestAccess::AwaitWaiters(pipe, 0, workers));
    for (uint32_t id = 1; id <= total; ++id) {
      if (workers == 1 && id > 1) {
        for (int look = 0; look < 20000 && servedCount() < id - 1; ++look)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(servedCount(), id - 1);
        ASSERT_TRUE(PipeTestAccess::AwaitTurn(pipe, PipeTestAccess::kFree)) << id;
      }
      ASSERT_TRUE(client.Write(requests.Reply(id, Pattern(10, id))));
      if (workers == 1 && id > 1) asked.store(static_cast<int>(id));
    }
    for (int look = 0; look < 20000 && servedCount() < total; ++look)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(servedCount(), total);
    for (std::thread& thread : threads) thread.join();
    pipe->Release();
  }
}

}  // namespace
