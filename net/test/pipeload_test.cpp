// Pipes under load and over time: many threads echoing over one pipe, the
// send and receive time-outs answered by the handler, and the keep-alive
// thread's pings and closes in its close modes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "capture.h"
#include "pipetestfixture.h"

namespace {

// Echoes every job of second identifier 1 back with its identifier.
void Echo(MXPipe* pipe) {
  for (;;) {
    std::vector<unsigned char> bytes;
    uint32_t jobId;
    {
      TestJob request(0, 1);
      if (pipe->Receive(request.get(), 1) != 0) return;
      bytes = request.Bytes();
      jobId = request->jobId;
    }
    TestJob reply(jobId, 1, bytes);
    if (pipe->Send(reply.get(), 1) != 0) return;
  }
}

TEST_F(PipeTest, ManyThreadsEchoOverOnePipe) {
  MXPipe* client = nullptr;
  MXPipe* server = nullptr;
  PipePair(&client, &server);
  client->SetProperty(1, nullptr, 1);
  std::vector<std::thread> echoes;
  for (int i = 0; i < 4; ++i) echoes.emplace_back(Echo, server);
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 16; ++t) {
    callers.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t) + 1);
      std::uniform_int_distribution<int> size(1, 40000);
      for (int i = 0; i < 500; ++i) {
        const std::vector<unsigned char> bytes = Pattern(static_cast<size_t>(size(random)), random());
        TestJob request(client->NextID(), 1, bytes);
        if (client->Send(request.get(), 1) != 0) {
          ++failures;
          return;
        }
        TestJob reply(request->jobId, 1);
        if (client->Receive(reply.get(), 1) != 0) {
          ++failures;
          return;
        }
        if (reply.Bytes() != bytes) ++mismatches;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(client->MessagesSent(), 8000u);
  EXPECT_EQ(client->MessagesReceived(), 8000u);
  client->Release();  // the echoes see the pipe close
  for (std::thread& echo : echoes) echo.join();
  server->Release();
}

int AbortOnTimeout(Communication*, int) { return 1; }

// Time-outs that let the socket wait and answer "would block".
class TimeoutTest : public PipeTest {
 protected:
  void Configure() override {
    config_.Set("", "socketBlockingMode", "NonBlocking");
    StartLayer(config_);
  }
  TestConfig config_;
};

TEST_F(TimeoutTest, SendTimeoutAbortsQueuedJobs) {
  RawSocket listener;
  std::unique_ptr<RawSocket> peer;
  MXPipe* pipe = ClientToRaw(listener, peer);
  pipe->SetTimeoutHandler(&AbortOnTimeout);
  ASSERT_EQ(Communication::SetDefaultTimeout(pipe, 1), 0);
  pipe->SetProperty(1, nullptr, 1);
  // The raw peer reads nothing, so the big job fills the connection.
  TestJob big(pipe->NextID(), 1, Pattern(32 << 20, 1));
  TestJob small(pipe->NextID(), 1, Pattern(10, 2));
  big->SetFlags(Job::kSendWhole);  // the small one waits in the queue
  ASSERT_EQ(pipe->Send(big.get(), 0), 0);
  ASSERT_EQ(pipe->Send(small.get(), 0), 0);
  big->WaitForCompletion();
  small->WaitForCompletion();
  EXPECT_EQ(big->GetState(), Job::kAborted);
  EXPECT_EQ(big->GetResult(), -2510);
  EXPECT_EQ(small->GetResult(), -2510);
  peer->Close();
  pipe->Release();
}

TEST_F(TimeoutTest, ReceiveTimeoutAbortsWaitingReceives) {
  RawSocket client;
  MXPipe* pipe = ServerFromRaw(client);
  pipe->SetTimeoutHandler(&AbortOnTimeout);
  ASSERT_EQ(Communication::SetDefaultTimeout(pipe, 1), 0);
  // The first block of a longer job, then silence.
  ASSERT_TRUE(client.Write(RawBlock(ExtendedHeader(8, 1, 20000, 1, 0, 1000), Pattern(972, 1), 1000)));
  TestJob job(9, 1);
  EXPECT_EQ(pipe->Receive(job.get(), 1), -2510);
  EXPECT_EQ(PipeTestAccess::PartJobStates(pipe), std::vector<int32_t>({Job::kTimedOut}));
  pipe->Release();
}

class KeepAliveTest : public PipeTest {};

TEST_F(KeepAliveTest, SilentPeerGetsPingsAndIsClosed) {
  EventCapture events;
  RawSocket listener;
  std::unique_ptr<RawSocket> peer;
  MXPipe* pipe = ClientToRaw(listener, peer);
  int waited = 0;
  std::thread waiter([&] {
    TestJob job(5, 1);
    waited = pipe->Receive(job.get(), 1);
  });
  pipe->SetProperty(5, nullptr, 300);
  pipe->SetProperty(6, nullptr, 1000);
  pipe->SetProperty(4, nullptr, 1);
  BlockHeader header;
  std::vector<unsigned char> ping = peer->ReadBlock(&header);
  EXPECT_EQ(ping.size(), 128u);
  EXPECT_EQ(header.command, NET_CMD_PING);
  waiter.join();
  EXPECT_EQ(waited, -2506);
  EXPECT_FALSE(pipe->IsConnected());
  bool logged = false;
  for (const LoggedEvent& event : events.events)
    if (event.text.find("KeepAlive: close connection for base") != std::string::npos) logged = true;
  EXPECT_TRUE(logged);
  pipe->Release();
}

TEST_F(KeepAliveTest, ModeZeroSwitchesKeepAliveOff) {
  SetKeepAliveCloseMode(kKeepAliveSwitchOff);
  RawSocket listener;
  std::unique_ptr<RawSocket> peer;
  MXPipe* pipe = ClientToRaw(listener, peer);
  pipe->SetProperty(5, nullptr, 100);
  pipe->SetProperty(6, nullptr, 300);
  pipe->SetProperty(4, nullptr, 1);
  int32_t value = 1;
  for (int i = 0; i < 200 && value != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pipe->GetProperty(4, nullptr, &value);
  }
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(pipe->IsConnected());
  pipe->Release();
}

TEST_F(KeepAliveTest, PeerThatPingsKeepsThePipeOpen) {
  RawSocket listener;
  std::unique_ptr<RawSocket> peer;
  MXPipe* pipe = ClientToRaw(listener, peer);
  pipe->SetProperty(5, nullptr, 200);
  pipe->SetProperty(6, nullptr, 600);
  pipe->SetProperty(4, nullptr, 1);
  BlockHeader ping = ExtendedHeader(0, 0, 0, 0, 0, 128);
  ping.command = NET_CMD_PING;
  for (uint32_t i = 1; i <= 20; ++i) {
    ping.sequence = i;
    ASSERT_TRUE(peer->Write(RawBlock(ping, {}, 128)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(pipe->IsConnected());
  pipe->Release();
}

}  // namespace
