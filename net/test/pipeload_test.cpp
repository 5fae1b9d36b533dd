// Pipes under load and over time: many threads echoing over one pipe, the
// send and receive time-outs answered by the handler, and the keep-alive
// thread's pings and closes in its close modes.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "capture.h"
#include "neterrcodes.h"
#include "pipetestfixture.h"
#include "port/netport.h"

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

// With the connection full, the send time-out fails a blocking send with
// -2510 whether the caller writes its one block itself or the sender
// writes a job of two blocks; a caller that gave its block up closes the
// pipe, whose stream holds part of it.
TEST_F(TimeoutTest, SendTimeoutFailsABlockingSendOnEitherPath) {
  struct Case {
    const char* name;
    size_t size;
    bool closes;
  };
  for (const Case& c : {Case{"one block, the caller writes", 50, true}, Case{"two blocks, the sender writes", 20000, false}}) {
    SCOPED_TRACE(c.name);
    RawSocket listener;
    std::unique_ptr<RawSocket> peer;
    MXPipe* pipe = ClientToRaw(listener, peer);
    pipe->SetTimeoutHandler(&AbortOnTimeout);
    pipe->SetProperty(1, nullptr, 1);
    // The raw peer reads nothing: with the socket's own time-out at 0 a
    // write that would block says so at once, so the connection is filled
    // with ever smaller writes (a socket that polls as not writable still
    // takes small writes). It is full once three rounds, each after a
    // pause, got not even one byte in: on a loaded machine the loopback
    // can move what was written into the peer's buffer well after the
    // write, freeing room again.
    ASSERT_EQ(pipe->GetConnection()->SetDefaultTimeout(0), 0);
    const std::vector<unsigned char> filler(1 << 16, 0);
    int quietRounds = 0;
    for (int round = 0; round < 200 && quietRounds < 3; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      int64_t wrote = 0;
      for (int32_t chunk : {1 << 16, 1 << 10, 1}) {
        for (int i = 0; i < 10000; ++i) {
          int32_t written = 0;
          const bool blocked = pipe->GetConnection()->Write(filler.data(), chunk, 0, &written) == NET_WOULD_BLOCK;
          wrote += written;
          if (blocked && written == 0) break;
        }
      }
      quietRounds = wrote == 0 ? quietRounds + 1 : 0;
    }
    ASSERT_EQ(quietRounds, 3);
    ASSERT_EQ(Communication::SetDefaultTimeout(pipe, 1), 0);
    TestJob job(pipe->NextID(), 1, Pattern(c.size, 1));
    EXPECT_EQ(pipe->Send(job.get(), 1), -2510);
    // The sender closes the pipe only once it gets past the block it is
    // writing, so its case may find the pipe either way.
    if (c.closes) {
      EXPECT_EQ(pipe->IsConnected(), 0);
    }
    peer->Close();
    pipe->Release();
  }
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

// A time-out given to a new pipe, whose receiver already waits in its first
// read (the server gives its "timeOut" to each accepted pipe, the client
// its own after the connect), cuts a silent peer off: a client that
// connects and sends nothing, and a server that takes a request and never
// answers.
TEST_F(PipeTest, ATimeOutGivenToANewPipeCutsOffASilentPeer) {
  const auto closedWithin4s = [](MXPipe* pipe) {
    for (int i = 0; i < 40 && pipe->IsConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return !pipe->IsConnected();
  };
  {
    SCOPED_TRACE("a client that sends nothing");
    RawSocket client;
    MXPipe* pipe = ServerFromRaw(client);
    ASSERT_NE(pipe, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the receiver waits for the opening word
    ASSERT_EQ(Communication::SetDefaultTimeout(pipe, 1), 0);
    EXPECT_TRUE(closedWithin4s(pipe)) << "still connected 4 s after a time-out of 1 s";
    client.Close();
    pipe->Release();
  }
  {
    SCOPED_TRACE("a server that never answers");
    RawSocket listener;
    std::unique_ptr<RawSocket> peer;
    MXPipe* pipe = ClientToRaw(listener, peer);
    ASSERT_NE(pipe, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(Communication::SetDefaultTimeout(pipe, 1), 0);
    Caller caller(pipe, 1);
    RawServer server(*peer);
    ASSERT_EQ(server.Request(), caller.Id());  // taken, never answered
    EXPECT_TRUE(closedWithin4s(pipe)) << "still connected 4 s after a time-out of 1 s";
    peer->Close();  // frees a caller still waiting
    EXPECT_EQ(caller.Result(), -2506);
    pipe->Release();
  }
}

// The receiver reads what has arrived at once: blocks of several jobs in
// one segment, blocks cut into pieces, and the opening word or a first
// header in the same segment as the blocks after it all come out as the
// jobs that were sent. A receive whose bytes went missing ends with the
// time-out instead of waiting for ever.
TEST_F(TimeoutTest, BlocksArrivingTogetherOrInPiecesGiveTheJobsSent) {
  struct Case {
    const char* name;
    bool opening;   // the opening word goes first
    size_t pieces;  // the bytes go in writes of this size (0: one write)
  };
  const Case cases[] = {
      {"one segment", false, 0},
      {"opening word and blocks in one segment", true, 0},
      {"pieces of 7 bytes", false, 7},
      {"pieces of 200 bytes after the opening word", true, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket client;
    MXPipe* pipe = ServerFromRaw(client);
    pipe->SetTimeoutHandler(&AbortOnTimeout);
    ASSERT_EQ(Communication::SetDefaultTimeout(pipe, 20), 0);
    const std::vector<unsigned char> first = Pattern(300, 1), second = Pattern(20, 2), third = Pattern(1000, 3);
    std::vector<unsigned char> bytes;
    if (c.opening) bytes = OpeningWord();
    auto append = [&](const std::vector<unsigned char>& block) { bytes.insert(bytes.end(), block.begin(), block.end()); };
    // Job 1 in two blocks around job 2, then job 3 in one block.
    append(RawBlock(ExtendedHeader(1, 1, 300, 1, 0, 228), {first.begin(), first.begin() + 200}, 228));
    append(RawBlock(ExtendedHeader(2, 1, 20, 2, 0, 128), second, 128));
    append(RawBlock(ExtendedHeader(1, 1, 300, 3, 200, 128), {first.begin() + 200, first.end()}, 128));
    append(RawBlock(ExtendedHeader(3, 1, 1000, 4, 0, 1028), third, 1028));
    for (size_t at = 0; at < bytes.size();) {
      const size_t length = c.pieces == 0 ? bytes.size() : std::min(c.pieces, bytes.size() - at);
      ASSERT_TRUE(client.Write({bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length)}));
      at += length;
    }
    if (c.opening) {
      EXPECT_EQ(client.Read(4), OpeningWord());
    }
    for (const auto& [id, expected] : {std::pair<uint32_t, std::vector<unsigned char>>{2, second}, {1, first}, {3, third}}) {
      TestJob job(id, 1);
      ASSERT_EQ(pipe->Receive(job.get(), 1), 0) << "job " << id;
      EXPECT_EQ(job.Bytes(), expected) << "job " << id;
    }
    EXPECT_TRUE(pipe->IsConnected());
    pipe->Release();
  }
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
  for (const LoggedEvent& event : events.Snapshot())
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

// Callers that write their own one-block jobs and the sender, busy with a
// job of many blocks queued before them, share the connection: the raw peer
// sees whole blocks in one run of sequence numbers and every job intact.
TEST_F(PipeTest, CallersWritingTheirOwnBlocksAndTheSenderNeverMix) {
  RawSocket listener;
  std::unique_ptr<RawSocket> peer;
  MXPipe* pipe = ClientToRaw(listener, peer);
  pipe->SetProperty(1, nullptr, 1);
  const int kCallers = 4, kSmall = 200;
  const std::vector<unsigned char> big = Pattern(400000, 9);
  std::map<uint32_t, std::vector<unsigned char>> sent;
  std::mutex sentLock;
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  callers.emplace_back([&] {
    TestJob job(pipe->NextID(), 1, big);
    {
      std::lock_guard<std::mutex> hold(sentLock);
      sent[job->jobId] = big;
    }
    if (pipe->Send(job.get(), 1) != 0) ++failures;
  });
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kSmall; ++i) {
        const std::vector<unsigned char> bytes = Pattern(static_cast<size_t>(1 + (i * 37 + t) % 900), t * 1000 + i);
        TestJob job(pipe->NextID(), 1, bytes);
        {
          std::lock_guard<std::mutex> hold(sentLock);
          sent[job->jobId] = bytes;
        }
        if (pipe->Send(job.get(), 1) != 0) ++failures;
      }
    });
  }
  std::map<uint32_t, std::vector<unsigned char>> received;
  size_t complete = 0;
  uint32_t sequence = 0;
  bool inStep = true;
  while (complete < 1 + static_cast<size_t>(kCallers * kSmall) && inStep) {
    BlockHeader header;
    const std::vector<unsigned char> block = peer->ReadBlock(&header);
    ASSERT_GE(block.size(), static_cast<size_t>(MXPipe::kMinimumBlock));
    ASSERT_EQ(header.magic, netMagicExtendedWire);
    inStep = header.sequence == ++sequence;
    std::vector<unsigned char>& bytes = received[header.jobId];
    ASSERT_EQ(header.position, bytes.size());
    const size_t payload = std::min<size_t>(header.totalSize - bytes.size(), block.size() - NET_BH_EXTENDED_SIZE);
    bytes.insert(bytes.end(), block.begin() + NET_BH_EXTENDED_SIZE, block.begin() + NET_BH_EXTENDED_SIZE + payload);
    if (bytes.size() == header.totalSize) ++complete;
  }
  EXPECT_TRUE(inStep) << "block " << sequence;
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(received, sent);
  EXPECT_EQ(pipe->MessagesSent(), 1u + kCallers * kSmall);
  pipe->Release();
}

// A failed write closes the pipe and fails the job, whether the caller
// wrote its block itself (a blocking send) or the sender took it from the
// queue; the next send finds the link broken.
TEST_F(PipeTest, AFailedWriteClosesThePipeOnEitherPath) {
  struct Case {
    const char* name;
    int blocking;
  };
  for (const Case& c : {Case{"caller writes", 1}, Case{"sender writes", 0}}) {
    SCOPED_TRACE(c.name);
    RawSocket listener;
    std::unique_ptr<RawSocket> peer;
    MXPipe* pipe = ClientToRaw(listener, peer);
    pipe->SetProperty(1, nullptr, 1);
    TestJob job(pipe->NextID(), 1, Pattern(50, 1));
    netport::FailCall(netport::Call::kSend, 1, EPIPE);
    int result = pipe->Send(job.get(), c.blocking);
    if (!c.blocking && result == 0) {
      job->WaitForCompletion();
      result = job->GetResult();
    }
    netport::ClearFaults();
    EXPECT_EQ(result, -2506);
    EXPECT_EQ(pipe->IsConnected(), 0);
    TestJob next(pipe->NextID(), 1, Pattern(50, 2));
    EXPECT_EQ(pipe->Send(next.get(), 1), -2506);
    pipe->Release();
  }
}

}  // namespace
