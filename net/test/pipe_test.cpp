// The multiplexed pipe on the wire and at its interface: block sizes and
// headers seen by a raw peer, interleaving, sequence numbers across pings,
// the opening word, the protocol-mismatch reply and the framing faults that
// close one pipe only, identifiers, properties, waits and the pipe table.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "nettrace.h"
#include "pipetestfixture.h"
#include "zrconsole.h"
#include "zrevent.h"

namespace {

// Drives a real MXPipe against a RawSocket that plays the other end byte by byte, or against a
// second MXPipe from PipePair. On the way out, a TestJob's bytes go through Send and come back as
// blocks that the raw peer decodes with ReadBlock. On the way in, blocks built with ExtendedHeader
// and RawBlock are written by hand and collected by a Receive with the matching pair of
// identifiers. Calls given 1 as their last argument wait, those given 0 do not. A closed pipe
// answers both with -2506, which several tests use to detect the close.
struct BlockCase {
  const char* name;
  uint32_t size;
  bool extended;
  // Expected length of each block on the wire, header and padding included. Extended: 28 + 300 =
  // 328, while 28 + 50 = 78 is padded to 128. 20000 bytes split into 16100 and 3900, giving 16128
  // and 3928. Plain blocks are 1400 long however small the job is.
  std::vector<size_t> blocks;
};

TEST_F(PipeTest, JobsTravelInBlocksOfTheirHeaderForm) {
  const BlockCase cases[] = {
      {"300 extended", 300, true, {328}},
      {"300 plain", 300, false, {1400}},
      {"1 plain", 1, false, {1400}},
      {"50 extended", 50, true, {128}},
      {"20000 extended", 20000, true, {16128, 3928}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket listener;
    std::unique_ptr<RawSocket> peer;
    MXPipe* pipe = ClientToRaw(listener, peer);
    ASSERT_NE(pipe, nullptr);
    // Property 1 selects the header form for sending: 1 gives the 28-byte extended header, 0 the
    // 24-byte plain one.
    pipe->SetProperty(1, nullptr, c.extended ? 1 : 0);
    const std::vector<unsigned char> bytes = Pattern(c.size, 3);
    TestJob job(pipe->NextID(), 7, bytes);
    // The peer has read nothing when this returns, so the blocks wait in the socket buffers until
    // the loop below fetches them.
    ASSERT_EQ(pipe->Send(job.get(), 1), 0);
    std::vector<unsigned char> received;
    uint32_t sequence = 0;
    for (size_t expected : c.blocks) {
      BlockHeader header;
      std::vector<unsigned char> block = peer->ReadBlock(&header);
      ASSERT_EQ(block.size(), expected);
      EXPECT_EQ(header.magic, c.extended ? netMagicExtendedWire : netMagicPlainWire);
      EXPECT_EQ(header.jobId, 1u);
      EXPECT_EQ(header.secondId, 7u);
      EXPECT_EQ(header.totalSize, c.size);
      // The number counts blocks, not jobs, and starts at 1 on a new pipe.
      EXPECT_EQ(header.sequence, ++sequence);
      EXPECT_EQ(header.position, received.size());
      const size_t headerLength = c.extended ? 28 : 24;
      // Takes the smaller of what the job still lacks and what the block has room for, which drops
      // the padding: the 50-byte job takes 50 of the 100 bytes behind its header.
      const size_t payload = std::min<size_t>(c.size - received.size(), expected - headerLength);
      received.insert(received.end(), block.begin() + headerLength, block.begin() + headerLength + payload);
    }
    EXPECT_EQ(received, bytes);
    pipe->Release();
  }
}

TEST_F(PipeTest, QueuedJobsAlternateBlockByBlockUnlessTheFirstGoesWhole) {
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "first job whole" : "alternating");
    RawSocket listener;
    std::unique_ptr<RawSocket> peer;
    MXPipe* pipe = ClientToRaw(listener, peer);
    pipe->SetProperty(1, nullptr, 1);
    TestJob first(pipe->NextID(), 1, Pattern(20000, 1));
    TestJob second(pipe->NextID(), 1, Pattern(20000, 2));
    if (whole) first->SetFlags(Job::kSendWhole);
    // Both are queued before the sender can take either.
    pipe->SendCS()->Begin();
    // Sent without waiting because this thread holds the lock the sender needs; waiting for
    // completion here would never end.
    ASSERT_EQ(pipe->Send(first.get(), 0), 0);
    ASSERT_EQ(pipe->Send(second.get(), 0), 0);
    pipe->SendCS()->Exit();
    std::vector<uint32_t> order;
    // Each job of 20000 bytes makes two extended blocks, so four reads see both jobs to their end.
    for (int i = 0; i < 4; ++i) {
      BlockHeader header;
      peer->ReadBlock(&header);
      order.push_back(header.jobId);
    }
    EXPECT_EQ(order, whole ? std::vector<uint32_t>({1, 1, 2, 2}) : std::vector<uint32_t>({1, 2, 1, 2}));
    // The jobs live on this stack and were sent without waiting, so they must be finished before
    // their state is read or they go out of scope.
    first->WaitForCompletion();
    second->WaitForCompletion();
    EXPECT_EQ(first->GetState(), Job::kFinished);
    EXPECT_EQ(first.Bytes(), Pattern(20000, 1));  // the data is back with its job
    pipe->Release();
  }
}

TEST_F(PipeTest, SequenceNumbersContinueAcrossPings) {
  RawSocket listener;
  std::unique_ptr<RawSocket> peer;
  MXPipe* pipe = ClientToRaw(listener, peer);
  pipe->SetProperty(1, nullptr, 1);
  // Property 5 at 100 makes pings come quickly, while property 6 at 600000 keeps the silent raw
  // peer from being closed during the test.
  pipe->SetProperty(5, nullptr, 100);
  pipe->SetProperty(6, nullptr, 600000);
  TestJob job(pipe->NextID(), 1, Pattern(10, 1));
  ASSERT_EQ(pipe->Send(job.get(), 1), 0);
  BlockHeader header;
  EXPECT_EQ(peer->ReadBlock(&header).size(), 128u);
  EXPECT_EQ(header.sequence, 1u);
  // Keep-alive goes on only after the job's block has been read, so number 1 surely belongs to the
  // job and number 2 to the first ping.
  pipe->SetProperty(4, nullptr, 1);
  std::vector<unsigned char> ping = peer->ReadBlock(&header);
  ASSERT_EQ(ping.size(), 128u);
  EXPECT_EQ(header.command, NET_CMD_PING);
  EXPECT_EQ(header.sequence, 2u);
  EXPECT_EQ(header.jobId, 0u);
  EXPECT_EQ(header.totalSize, 0u);
  // Switching keep-alive off does not take back pings already on their way, which is why the next
  // job's number is only bounded from below.
  pipe->SetProperty(4, nullptr, 0);
  TestJob next(pipe->NextID(), 1, Pattern(10, 2));
  ASSERT_EQ(pipe->Send(next.get(), 1), 0);
  // Pings already asked for may come first; the data block follows them.
  do {
    // The bound of 100 ends the loop even if the pings never stop; the check of the job identifier
    // then fails instead of the test hanging.
    peer->ReadBlock(&header);
  } while (header.command == NET_CMD_PING && header.sequence < 100);
  EXPECT_EQ(header.jobId, 2u);
  EXPECT_GE(header.sequence, 3u);
  pipe->Release();
}

TEST_F(PipeTest, OpeningWordIsEchoedAndAFirstHeaderIsNot) {
  for (bool probe : {true, false}) {
    SCOPED_TRACE(probe ? "opening word" : "header first");
    RawSocket client;
    MXPipe* pipe = ServerFromRaw(client);
    if (probe) {
      ASSERT_TRUE(client.Write(OpeningWord()));
      EXPECT_EQ(client.Read(4), OpeningWord());
    }
    const std::vector<unsigned char> bytes = Pattern(10, 5);
    // The arguments are job identifier, second identifier, total size, sequence number, position
    // and block length: job 5/1 of 10 bytes, block 1, position 0, 128 bytes long.
    ASSERT_TRUE(client.Write(RawBlock(ExtendedHeader(5, 1, 10, 1, 0, 128), bytes, 128)));
    TestJob wanted(5, 1);
    ASSERT_EQ(pipe->Receive(wanted.get(), 1), 0);
    EXPECT_EQ(wanted.Bytes(), bytes);
    // The first bytes the client gets back are a block, not an echo.
    TestJob reply(5, 1, bytes);
    ASSERT_EQ(pipe->Send(reply.get(), 1), 0);
    BlockHeader header;
    // An echoed word would sit in front of this block and be read as the start of its header, so
    // the check of the magic would fail.
    client.ReadBlock(&header);
    EXPECT_EQ(header.magic, netMagicExtendedWire);  // switched on by the extended block received
    EXPECT_EQ(header.jobId, 5u);
    pipe->Release();
  }
}

TEST_F(PipeTest, ForeignMagicGetsTheMismatchReplyAndClosesThePipe) {
  auto* writer = new CaptureWriter;
  // Console returns the object it replaces. The last line of the test uses that to put the
  // previous one back and delete this one, so the captured text has to be read before then.
  smp_io* previous = Console(new smp_io(writer));
  RawSocket client;
  MXPipe* pipe = ServerFromRaw(client);
  int waited = 0;
  // Waits for a job that never arrives, so only the close can end it. The result may be read only
  // after the join.
  std::thread waiter([&] {
    TestJob job(9, 1);
    waited = pipe->Receive(job.get(), 1);
  });
  BlockHeader header = ExtendedHeader(1, 1, 10, 1, 0, 128);
  header.magic = 0x12345678;
  std::vector<unsigned char> block(128, 0);
  // Only the magic is copied, the rest of the block stays zero; all 128 bytes are sent so that a
  // full minimum block arrives.
  std::memcpy(block.data(), &header.magic, 4);
  ASSERT_TRUE(client.Write(block));
  const std::vector<unsigned char> expected = {0xCE, 0xFA, 0x01, 0x00, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0x00, 0x33, 0xF6, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(client.Read(22), expected);
  EXPECT_TRUE(client.Read(1).empty());  // then the connection closes
  waiter.join();
  EXPECT_EQ(waited, -2506);
  EXPECT_NE(writer->Text().find("Communication protocol error; Closing connection.\n"), std::string::npos);
  pipe->Release();
  delete Console(previous);
}

TEST_F(PipeTest, BlockWithUnknownCommandIsSkipped) {
  RawSocket client;
  MXPipe* pipe = ServerFromRaw(client);
  // The receiver has to consume all 300 bytes of this block, or it would look for the next header
  // inside the pattern data and never find job 4.
  BlockHeader odd = ExtendedHeader(3, 1, 100, 1, 0, 300);
  odd.command = 5;
  ASSERT_TRUE(client.Write(RawBlock(odd, Pattern(200, 9), 300)));
  const std::vector<unsigned char> bytes = Pattern(60, 4);
  ASSERT_TRUE(client.Write(RawBlock(ExtendedHeader(4, 1, 60, 2, 0, 128), bytes, 128)));
  TestJob job(4, 1);
  ASSERT_EQ(pipe->Receive(job.get(), 1), 0);
  EXPECT_EQ(job.Bytes(), bytes);
  pipe->Release();
}

// A job's size is the total its first block announced: a later block of
// the job that announces another total still fills the job to its own size,
// and the job is handed out whole once that size has arrived.
TEST_F(PipeTest, JobKeepsTheTotalOfItsFirstBlock) {
  struct TotalCase {
    const char* name;
    uint32_t laterTotal;
  };
  const TotalCase cases[] = {{"smaller total later", 600}, {"larger total later", 5000}};
  for (const TotalCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket client;
    MXPipe* pipe = ServerFromRaw(client);
    const std::vector<unsigned char> bytes = Pattern(1000, 6);
    const std::vector<unsigned char> first(bytes.begin(), bytes.begin() + 500);
    const std::vector<unsigned char> second(bytes.begin() + 500, bytes.end());
    ASSERT_TRUE(client.Write(RawBlock(ExtendedHeader(1, 1, 1000, 1, 0, 528), first, 528)));
    // Carries the last 500 bytes at position 500. Going by its own total, the job would still lack
    // 100 bytes (600) or 4500 (5000); by the first total it lacks exactly these 500.
    ASSERT_TRUE(client.Write(RawBlock(ExtendedHeader(1, 1, c.laterTotal, 2, 500, 528), second, 528)));
    // A job behind them: once it is in, so is everything before it.
    const std::vector<unsigned char> next = Pattern(40, 2);
    ASSERT_TRUE(client.Write(RawBlock(ExtendedHeader(2, 1, 40, 3, 0, 128), next, 128)));
    TestJob behind(2, 1);
    ASSERT_EQ(pipe->Receive(behind.get(), 1), 0);
    EXPECT_EQ(behind.Bytes(), next);
    TestJob job(1, 1);
    // Does not wait: the job must already be complete here, so a job still short of bytes shows as
    // an error rather than a hang.
    ASSERT_EQ(pipe->Receive(job.get(), 0), 0);
    EXPECT_EQ(job.Bytes(), bytes);
    pipe->Release();
  }
}

// One broken header per row; the fields not named by the row keep acceptable values, so the close
// can be put down to a single fault.
struct FaultCase {
  const char* name;
  uint32_t total;
  uint16_t length;
  uint8_t extra;
};

TEST_F(PipeTest, FramingFaultsCloseOnlyTheirPipe) {
  const FaultCase cases[] = {
      {"total above 0x7FFFFFFF", 0xFFFFFFF0, 128, 0},
      {"extended length below the minimum", 100, 64, 0},
      {"extra bytes beyond the first part", 100, 128, 200},
  };
  MXPipe* client = nullptr;
  MXPipe* server = nullptr;
  // This pair is made once and stays open through all the cases, so damage done by one fault would
  // show in the exchange that ends each round.
  PipePair(&client, &server);
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket raw;
    MXPipe* pipe = ServerFromRaw(raw);
    BlockHeader header = ExtendedHeader(1, 1, c.total, 1, 0, c.length);
    header.extra = c.extra;
    // Always 128 bytes, even where the header claims 64, so the receiver has a full first part to
    // read and meets the fault in the header, not a shortage of bytes.
    std::vector<unsigned char> block(128, 0);
    MXPipe::EncodeBlockHeader(header, block.data());
    ASSERT_TRUE(raw.Write(block));
    EXPECT_TRUE(raw.Read(1).empty());  // the pipe closed its connection
    TestJob job(1, 1);
    EXPECT_EQ(pipe->Receive(job.get(), 1), -2506);
    pipe->Release();
    // The other pipes go on serving.
    TestJob request(client->NextID(), 2, Pattern(3000, 1));
    ASSERT_EQ(client->Send(request.get(), 1), 0);
    TestJob arrived(request->jobId, 2);
    ASSERT_EQ(server->Receive(arrived.get(), 1), 0);
    EXPECT_EQ(arrived.Bytes(), Pattern(3000, 1));
  }
  client->Release();
  server->Release();
}

// While it is held, the transport threads of a pipe made then wait at
// their first trace under the block bit (the dispatcher's lock is held),
// before the receiver reads its block limits: a property set before Open
// is what the receiver works with. It must outlive the pipe, whose threads
// leave the dispatcher after Open.
class ThreadStartGate {
 public:
  // Members are initialised in the order of their declaration, so dispatcher_ must stay declared
  // before previous_, or its address would be installed before it is constructed. The lock is
  // taken before the trace flag is set; the other way round a thread could trace without stopping.
  ThreadStartGate() : previous_(ZrEventMessageDispatcher::SetDispatcher(&dispatcher_)) {
    dispatcher_.BeginCritSect();
    TestDebugger()->flags = NET_TRACE_BLOCK;
  }
  // Opens first, so a test that leaves early on a failed assertion does not strand threads at the
  // lock, and only then puts the old dispatcher back.
  ~ThreadStartGate() {
    Open();
    ZrEventMessageDispatcher::SetDispatcher(previous_);
  }
  // Does its work once; later calls, such as the destructor's, return at held_. The flag is
  // cleared before the lock is released, so threads that have not reached the trace yet pass it
  // by.
  void Open() {
    if (!held_) return;
    held_ = false;
    TestDebugger()->flags = 0;
    dispatcher_.ExitCritSect();
  }

 private:
  ZrEventMessageDispatcher dispatcher_;
  ZrEventMessageDispatcher* previous_;
  bool held_ = true;
};

// With the minimum block size above the physical one a plain block has no
// rest to read: its first part already took bytes beyond it. The receiver
// ends, rather than fill the job's rest from beyond its block buffer.
TEST_F(PipeTest, PlainBlockShorterThanTheMinimumEndsTheReceiver) {
  ThreadStartGate gate;
  RawSocket client;
  MXPipe* pipe = ServerFromRaw(client);
  ASSERT_NE(pipe, nullptr);
  // Must come before the gate opens, since the receiver reads this limit as it starts. 2000 is
  // above the physical 1400, which sets up the case.
  ASSERT_EQ(pipe->SetProperty(3, nullptr, 2000), 0);
  gate.Open();
  ASSERT_EQ(pipe->GetConnection()->PhysicalBlockSize(), 1400);
  // The first two plain blocks of a job of 20000 bytes.
  BlockHeader header;
  header.magic = netMagicPlainWire;
  header.jobId = 1;
  header.secondId = 1;
  header.totalSize = 20000;
  const std::vector<unsigned char> bytes = Pattern(20000, 4);
  std::vector<unsigned char> blocks;
  for (uint32_t n = 0; n < 2; ++n) {
    header.sequence = n + 1;
    // A plain block of 1400 bytes carries 1400 - 24 = 1376 bytes of the job, so the second one
    // starts at position 1376.
    header.position = n * 1376;
    const std::vector<unsigned char> block =
        RawBlock(header, {bytes.begin() + header.position, bytes.begin() + header.position + 1376}, 1400);
    blocks.insert(blocks.end(), block.begin(), block.end());
  }
  // Both blocks go in one write of 2800 bytes, so a first part of 2000 bytes can be filled: 1400
  // from the first block and 600 from the second.
  ASSERT_TRUE(client.Write(blocks));
  TestJob job(1, 1);
  EXPECT_EQ(pipe->Receive(job.get(), 1), -2506);
  EXPECT_TRUE(client.Read(1).empty());  // the pipe closed its connection
  pipe->Release();
}

TEST_F(PipeTest, NextIdSkipsZeroAndTheAsynchronousIdentifier) {
  RawSocket client;
  MXPipe* pipe = ServerFromRaw(client);
  EXPECT_EQ(pipe->NextID(), 1u);
  EXPECT_EQ(pipe->NextID(), 2u);
  EXPECT_EQ(pipe->NextID(), 3u);
  uint32_t last = 3;
  while (last != 0xFFFE) last = pipe->NextID();
  // After 0xFFFE the counter goes on at 2: it hands out neither 0xFFFF, which AsyncID returns, nor
  // 0, and passes over 1 as well.
  EXPECT_EQ(pipe->NextID(), 2u);
  EXPECT_EQ(pipe->NextID(), 3u);
  EXPECT_EQ(pipe->AsyncID(), 0xFFFFu);
  pipe->Release();
}

TEST_F(PipeTest, PropertiesKeepTheirLimits) {
  RawSocket client;
  MXPipe* pipe = ServerFromRaw(client);
  int32_t value = 0;
  // Values out of range are accepted and moved to a limit: property 2 turns 100 into 128 and
  // 0x20000 into 0xFF00, property 5 turns 0 into 100. Property 1 keeps only zero or not, so 5
  // reads back as 1. The rows run in order on one pipe and later rows find what earlier ones set.
  struct { int number; int32_t set; int32_t got; } cases[] = {
      {2, 100, 128}, {2, 0x20000, 0xFF00}, {2, 0x3F00, 0x3F00}, {3, 64, 128}, {3, 0x4000, 0x3F00},
      {3, 128, 128}, {5, 0, 100}, {5, 300, 300}, {6, 1000, 1000}, {1, 5, 1}, {9, 1, 1}, {4, 0x10000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(pipe->SetProperty(c.number, nullptr, c.set), 0);
    EXPECT_EQ(pipe->GetProperty(c.number, nullptr, &value), 0);
    EXPECT_EQ(value, c.got);
  }
  // Reading and writing are judged apart: 8 can be set but not read, 10 can be neither.
  EXPECT_EQ(pipe->GetProperty(7, nullptr, &value), -2999);
  EXPECT_EQ(pipe->GetProperty(8, nullptr, &value), -2999);
  EXPECT_EQ(pipe->SetProperty(8, nullptr, 1), 0);
  EXPECT_EQ(pipe->SetProperty(10, nullptr, 1), -2999);
  EXPECT_EQ(pipe->GetProperty(10, nullptr, &value), -2999);
  EXPECT_EQ(pipe->GetStat(), 0);
  pipe->ForceClose();
  EXPECT_EQ(pipe->GetStat(), 1);
  pipe->Release();
}

TEST_F(PipeTest, ReceiveWaitsForItsOwnJob) {
  RawSocket client;
  MXPipe* pipe = ServerFromRaw(client);
  int result = 1;
  std::vector<unsigned char> got;
  std::thread waiter([&] {
    TestJob job(5, 1);
    result = pipe->Receive(job.get(), 1);
    got = job.Bytes();
  });
  // Job 6 arrives first and must not satisfy the waiter, which asked for 5; it stays queued for
  // the checks below.
  ASSERT_TRUE(client.Write(RawBlock(ExtendedHeader(6, 1, 10, 1, 0, 128), Pattern(10, 6), 128)));
  ASSERT_TRUE(client.Write(RawBlock(ExtendedHeader(5, 1, 10, 2, 0, 128), Pattern(10, 5), 128)));
  waiter.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(got, Pattern(10, 5));
  int ready = 0;
  // Asking leaves the job in the queue, since the Receive below still gets it.
  EXPECT_EQ(pipe->HasBeenReceived(6, 1, &ready), 0);
  EXPECT_EQ(ready, 1);
  // Job identifier 0 matches whichever job has the second identifier, and Receive writes the
  // identifier it found into the job.
  TestJob any(0, 1);
  EXPECT_EQ(pipe->Receive(any.get(), 0), 0);
  EXPECT_EQ(any->jobId, 6u);
  // Job 6 has been handed out and nothing else is queued, so a call that does not wait reports
  // -2525.
  EXPECT_EQ(pipe->Receive(any.get(), 0), -2525);
  pipe->Release();
}

TEST_F(PipeTest, ClosingEndsWaitingCalls) {
  RawSocket client;
  MXPipe* pipe = ServerFromRaw(client);
  int result = 0;
  std::thread waiter([&] {
    TestJob job(5, 1);
    result = pipe->Receive(job.get(), 1);
  });
  // The close may come before or after the thread has entered Receive; both must end in -2506, so
  // no pause is needed.
  client.Close();
  waiter.join();
  EXPECT_EQ(result, -2506);
  TestJob job(1, 1, Pattern(5, 1));
  EXPECT_EQ(pipe->Send(job.get(), 1), -2506);
  pipe->Release();
}

TEST_F(PipeTest, PipeTableHolds1538Pipes) {
  std::vector<Communication*> pipes;
  for (int i = 0; i < Communication::kPipeTableSize; ++i) {
    Connection* connection = nullptr;
    // Port 0 lets the system pick a free port for each listener, so this many can exist side by
    // side.
    ASSERT_EQ(Connection::Listen("0", "tcp", &connection), 0);
    Communication* pipe = nullptr;
    ASSERT_EQ(Communication::UseSimple(connection, &pipe), 0) << i;
    pipes.push_back(pipe);
  }
  Connection* connection = nullptr;
  ASSERT_EQ(Connection::Listen("0", "tcp", &connection), 0);
  // Starts as a non-null value that must never be followed, so the null check below proves that
  // the failing call writes its output.
  Communication* refused = reinterpret_cast<Communication*>(0x10);
  EXPECT_EQ(Communication::UseSimple(connection, &refused), -2030);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(Connection::FreeConnection(&connection), 0);  // still the caller's
  TestJob job(1, 1, Pattern(4, 1));
  // These pipes sit on listening connections with no partner, so they take a place in the table
  // but carry no jobs.
  EXPECT_EQ(pipes[0]->Send(job.get(), 0), -2506);
  EXPECT_EQ(pipes[0]->Receive(job.get(), 0), -2506);
  // A client pipe that finds no room frees its new connection.
  RawSocket listener;
  const std::string port = listener.Listen();
  Communication* client = reinterpret_cast<Communication*>(0x10);
  EXPECT_EQ(Communication::Connect("127.0.0.1", port.c_str(), "tcp", &client, nullptr, 0), -2030);
  EXPECT_EQ(client, nullptr);
  // The connection did reach the listener before the pipe was refused; the empty read shows that
  // it was then closed, not left open.
  RawSocket accepted(listener.Accept());
  EXPECT_TRUE(accepted.Read(1).empty());
  for (Communication* pipe : pipes) pipe->Release();
}

class SmallBlockTest : public PipeTest {
 protected:
  void Configure() override {
    // 64 lies below the 128-byte minimum block. It has to be set before StartLayer, which is given
    // the configuration.
    config_.Set("", "zrMTU", "64");
    StartLayer(config_);
  }
  TestConfig config_;
};

TEST_F(SmallBlockTest, PhysicalBlockBelowTheMinimumIsRaised) {
  MXPipe* client = nullptr;
  MXPipe* server = nullptr;
  PipePair(&client, &server);
  EXPECT_EQ(client->GetConnection()->PhysicalBlockSize(), 128);
  EXPECT_EQ(server->GetConnection()->PhysicalBlockSize(), 128);
  // Plain blocks of 128 bytes carry a job whole.
  TestJob request(client->NextID(), 1, Pattern(1000, 8));
  // With 128 - 24 = 104 bytes of the job in each block, 1000 bytes take ten blocks, nine full ones
  // and one with 64.
  ASSERT_EQ(client->Send(request.get(), 1), 0);
  TestJob arrived(request->jobId, 1);
  ASSERT_EQ(server->Receive(arrived.get(), 1), 0);
  EXPECT_EQ(arrived.Bytes(), Pattern(1000, 8));
  client->Release();
  server->Release();
}

TEST_F(PipeTest, ReleaseDestroysOnTheLastReference) {
  MXPipe* client = nullptr;
  MXPipe* server = nullptr;
  PipePair(&client, &server);
  // The reference count is changed under the lock of the pipe table.
  AllMXPipes()->Begin();
  client->SetReferenceCount(2);
  AllMXPipes()->Exit();
  // Takes the count from 2 to 1, so the pipe stays connected and may still be used. The next
  // Release takes the last reference, after which client must not be touched.
  client->Release();
  EXPECT_TRUE(client->IsConnected());
  client->Release();
  TestJob job(1, 1);
  EXPECT_EQ(server->Receive(job.get(), 1), -2506);  // the peer's pipe went
  server->Release();
}

TEST_F(PipeTest, PartnerIsNamedAndCompared) {
  RawSocket listener;
  const std::string port = listener.Listen();
  Communication* made = nullptr;
  ASSERT_EQ(Communication::Connect("127.0.0.1", port.c_str(), "tcp", &made, nullptr, 0), 0);
  RawSocket peer(listener.Accept());
  EXPECT_EQ(made->IsClient(), 1);
  EXPECT_EQ(made->IsMyPartner("127.0.0.1", port.c_str(), "tcp"), 1);
  EXPECT_EQ(made->IsMyPartner("127.0.0.1", std::to_string(std::stoi(port) + 1).c_str(), "tcp"), 0);
  // An unknown protocol is an error of its own, not merely a partner that differs, so callers must
  // not test the result for non-zero alone.
  EXPECT_EQ(made->IsMyPartner("127.0.0.1", port.c_str(), "udp"), -2522);
  char name[64] = "";
  EXPECT_EQ(made->NamePartner(name, sizeof name), 0);
  EXPECT_EQ(std::string(name), port + "@127.0.0.1/tcp");
  EXPECT_STREQ(made->NamePartnersHost(), "tcp:127.0.0.1");
  EXPECT_EQ(made->HandleNetworkInput(), 1);
  made->ForceClose();
  // Even when it fails, the call writes a placeholder into the buffer, so the old name does not
  // linger there.
  EXPECT_EQ(made->NamePartner(name, sizeof name), -2530);
  EXPECT_STREQ(name, "???");
  EXPECT_STREQ(made->NamePartnersHost(), "not connected");
  made->Release();
}

TEST_F(PipeTest, BlockingSendOfAnAutoDeleteJobAsserts) {
  RawSocket client;
  MXPipe* pipe = ServerFromRaw(client);
  TestJob job(1, 1, Pattern(4, 1));
  job->SetFlags(Job::kAutoDelete);
  // The statement runs in a child process, so the pipe and job here survive it. The text is a
  // regular expression, hence the escaped parentheses.
  EXPECT_DEATH(pipe->Send(job.get(), 1), "job->IsAutoDelete\\(\\) && blocking");
  // Clears the flag before the job, which lives on this stack, goes out of scope.
  job->SetFlags(0);
  pipe->Release();
}

}  // namespace
