// The socket layer's messages and traces and the pipe's block traces: each
// under its bit of the debug mode word, heard through the event dispatcher,
// and silent with the bit off.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nettestfixture.h"
#include "pipetestfixture.h"
#include "zrevent.h"

namespace {

// Checks that the socket layer's texts reach an event listener while their bits are set in the
// debugger's flags word, and stop when the word is zero. The fixture puts its own dispatcher in
// place for each test, a listener appends every event's text to the fixture's vector, and the
// tests look there for whole lines, newline included. The flags word belongs to one debugger
// shared by the process, so set-up and tear-down both clear it.
class Recorder : public ZrGenericListener {
 public:
  explicit Recorder(std::vector<std::string>& heard) : heard_(heard) {}
  int Notify(const ZrEvent* event) override {
    heard_.push_back(event->GetMessageText());
    return 0;
  }

 private:
  std::vector<std::string>& heard_;
};

class TraceTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // The previous dispatcher is kept for TearDown, because dispatcher_ is a fixture member and
    // ends with the test.
    previous_ = ZrEventMessageDispatcher::SetDispatcher(&dispatcher_);
    dispatcher_.RegisterListener(0xF, 0x400, new Recorder(heard_));
    TestDebugger()->flags = 0;
  }
  void TearDown() override {
    TestDebugger()->flags = 0;
    ZrEventMessageDispatcher::SetDispatcher(previous_);
    NetTest::TearDown();
  }
  bool Heard(const std::string& text) const {
    for (const std::string& line : heard_)
      if (line == text) return true;
    return false;
  }

  ZrEventMessageDispatcher dispatcher_;
  ZrEventMessageDispatcher* previous_ = nullptr;
  std::vector<std::string> heard_;
};

TEST_F(TraceTest, MessagesUnderBitOne) {
  TestDebugger()->flags = 0x1;
  netport::SilenceNameServices(true);
  Socket* socket = nullptr;
  struct Case { const char* host; const char* service; const char* protocol; const char* text; } cases[] = {
      {nullptr, "0", "udp", "protocol `udp' unavailable\n"},
      {nullptr, "nosuch", "tcp", "service `nosuch' not found for protocol `tcp'\n"},
      {"0.0.0.0", "1", "tcp", "cannot resolve host `0.0.0.0'\n"},
      {"127.0.0.1", "nosuch", "tcp", "cannot resolve service `nosuch'\n"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so a text from an earlier case cannot satisfy a later one.
    heard_.clear();
    if (c.host == nullptr) Socket::Listen(c.service, c.protocol, &socket);
    else Socket::Connect(c.host, c.service, c.protocol, &socket);
    EXPECT_TRUE(Heard(c.text)) << c.text << (heard_.empty() ? "" : " heard " + heard_[0]);
  }
}

TEST_F(TraceTest, FailedCallsAndAcceptsAreTraced) {
  Socket* listener = nullptr;
  ASSERT_EQ(Socket::Listen("0", "tcp", &listener), 0);
  // Service "0" lets the system choose a port, so the client needs the listener's real number.
  const std::string port = PortOf(listener);
  Socket* client = nullptr;
  ASSERT_EQ(Socket::Connect("127.0.0.1", port.c_str(), "tcp", &client), 0);
  Socket* server = nullptr;
  TestDebugger()->flags = 0x5;
  ASSERT_EQ(listener->Accept(&server), 0);
  EXPECT_TRUE(Heard("connect request from host `127.0.0.1'\n"));
  // The injected ECONNRESET is expected as 10054 in the trace and as -2506 from Read.
  netport::FailCall(netport::Call::kRecv, 1, ECONNRESET);
  char buffer[4];
  int32_t length = 0;
  EXPECT_EQ(server->Read(buffer, sizeof buffer, &length), -2506);
  EXPECT_TRUE(Heard("recv()10054 -> -2506\n"));

  // With the bits off nothing is heard.
  TestDebugger()->flags = 0;
  // Earlier texts are dropped first; the same failures then run again and must add nothing.
  heard_.clear();
  netport::FailCall(netport::Call::kRecv, 1, ECONNRESET);
  EXPECT_EQ(server->Read(buffer, sizeof buffer, &length), -2506);
  Socket* none = nullptr;
  Socket::Listen("0", "udp", &none);
  EXPECT_TRUE(heard_.empty());
  for (Socket* socket : {server, client, listener}) Socket::FreeConnection(socket);
}

// A recorder for traces that transport threads send as well.
class LockedRecorder : public ZrGenericListener {
 public:
  LockedRecorder(std::mutex& lock, std::vector<std::string>& heard) : lock_(lock), heard_(heard) {}
  int Notify(const ZrEvent* event) override {
    std::lock_guard<std::mutex> hold(lock_);
    heard_.push_back(event->GetMessageText());
    return 0;
  }

 private:
  std::mutex& lock_;
  std::vector<std::string>& heard_;
};

// The same listening over a started transport.
class PipeTraceTest : public PipeTest {
 protected:
  void SetUp() override {
    PipeTest::SetUp();
    previous_ = ZrEventMessageDispatcher::SetDispatcher(&dispatcher_);
    // Bits 0x10 to 0x80 are the family 0x500, 0x100 to 0x800 the family 0x600.
    for (uint32_t family : {0x500u, 0x600u})
      dispatcher_.RegisterListener(0xF, family, new LockedRecorder(heardLock_, heard_));
    TestDebugger()->flags = 0;
  }
  void TearDown() override {
    TestDebugger()->flags = 0;
    ZrEventMessageDispatcher::SetDispatcher(previous_);
    PipeTest::TearDown();
  }
  // A client pipe to a new raw peer (peer_) with extended headers, one for
  // each case of a table: a 300-byte job goes as one block of 328 bytes.
  MXPipe* ExtendedClient() {
    peer_.reset();
    listener_ = std::make_unique<RawSocket>();
    MXPipe* pipe = ClientToRaw(*listener_, peer_);
    if (pipe != nullptr) pipe->SetProperty(1, nullptr, 1);
    return pipe;
  }
  // Forgets what was heard and turns the given trace bits on.
  void ListenFrom(uint32_t bits) {
    {
      std::lock_guard<std::mutex> hold(heardLock_);
      heard_.clear();
    }
    TestDebugger()->flags = static_cast<int32_t>(bits);
  }
  // The lines heard so far that begin with `start`.
  std::vector<std::string> Lines(const std::string& start) {
    std::lock_guard<std::mutex> hold(heardLock_);
    std::vector<std::string> lines;
    for (const std::string& line : heard_)
      if (line.rfind(start, 0) == 0) lines.push_back(line);
    return lines;
  }

  ZrEventMessageDispatcher dispatcher_;
  ZrEventMessageDispatcher* previous_ = nullptr;
  std::mutex heardLock_;
  std::vector<std::string> heard_;
  std::unique_ptr<RawSocket> listener_, peer_;
};

// A data block is traced under the block bit, and its write to the
// connection under the connection bit, whether the caller writes it (a
// blocking send with nothing queued) or the sender does (a send that does
// not wait); neither without its bit.
TEST_F(PipeTraceTest, DataBlocksAndTheirWritesAreTracedUnderTheirBitsOnBothWritingPaths) {
  struct Case {
    const char* name;
    uint32_t bits;
    int blocking;
    std::vector<std::string> lines;
    bool written;  // a "Connection::Write" line is heard
  } cases[] = {
      {"caller writes, block bit", 0x800, 1, {" Data [1, 7 : 300] 0 >1\n"}, false},
      {"sender writes, block bit", 0x800, 0, {" Data [1, 7 : 300] 0 >1\n"}, false},
      {"caller writes, connection bit", 0x80, 1, {}, true},
      {"sender writes, connection bit", 0x80, 0, {}, true},
      {"caller writes, both", 0x880, 1, {" Data [1, 7 : 300] 0 >1\n"}, true},
      {"caller writes, the other bits", 0x77F, 1, {}, false},
      {"sender writes, the other bits", 0x77F, 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MXPipe* pipe = ExtendedClient();
    ASSERT_NE(pipe, nullptr);
    TestJob job(pipe->NextID(), 7, Pattern(300, 5));
    ListenFrom(c.bits);
    ASSERT_EQ(pipe->Send(job.get(), c.blocking), 0);
    BlockHeader header;
    EXPECT_EQ(peer_->ReadBlock(&header).size(), 328u);
    if (c.blocking == 0) job->WaitForCompletion();
    TestDebugger()->flags = 0;
    EXPECT_EQ(Lines(" Data ["), c.lines);
    EXPECT_EQ(!Lines("Connection::Write ").empty(), c.written);
    pipe->Release();
  }
}

// A data block received is traced under the block bit, and the job it
// completes under the job bit, whether the receiver reads it for the
// waiting caller or the caller that holds the free turn reads it itself;
// neither without its bit. The requests are of 12 bytes: a request that
// the sender writes (when the caller finds the connection busy) is traced
// as a job finished too, of its own size, beside the reply of 10 bytes.
TEST_F(PipeTraceTest, ReceivedBlocksAndJobsAreTracedUnderTheirBitsOnBothReadingPaths) {
  struct Case {
    const char* name;
    uint32_t bits;
    bool callerReads;
    std::vector<std::string> blocks;
    std::vector<std::string> jobs;
  } cases[] = {
      {"receiver reads, block bit", 0x800, false, {"  Data [1, 1, 10] <1 new 0\n"}, {}},
      {"caller reads, block bit", 0x800, true, {"  Data [2, 1, 10] <2 new 0\n"}, {}},
      {"receiver reads, job bit", 0x400, false, {}, {" job finished [1,1 : 10]\n"}},
      {"caller reads, job bit", 0x400, true, {}, {" job finished [2,1 : 10]\n"}},
      {"caller reads, both", 0xC00, true, {"  Data [2, 1, 10] <2 new 0\n"}, {" job finished [2,1 : 10]\n"}},
      {"receiver reads, the other bits", 0x3FF, false, {}, {}},
      {"caller reads, the other bits", 0x3FF, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MXPipe* pipe = ExtendedClient();
    ASSERT_NE(pipe, nullptr);
    RawServer server(*peer_);
    // The first exchange on the pipe is job 1, read by the receiver; when
    // the caller reads, it leaves the turn free for job 2.
    if (c.callerReads) {
      PipeTestAccess::KeepFreedTurn(pipe, std::chrono::hours(1));
      Caller first(pipe, 1, 12);
      const uint32_t id = server.Request();
      ASSERT_TRUE(PipeTestAccess::AwaitWaiters(pipe, id));
      ASSERT_TRUE(peer_->Write(server.Reply(id, Pattern(10, 1))));
      ASSERT_EQ(first.Result(), 0);
      ASSERT_TRUE(PipeTestAccess::AwaitTurn(pipe, PipeTestAccess::kFree));
    }
    ListenFrom(c.bits);
    Caller caller(pipe, 2, 12);
    const uint32_t id = server.Request();
    if (c.callerReads) {
      ASSERT_TRUE(PipeTestAccess::AwaitTurn(pipe, PipeTestAccess::kCaller));
    }
    else ASSERT_TRUE(PipeTestAccess::AwaitWaiters(pipe, id));
    ASSERT_TRUE(peer_->Write(server.Reply(id, Pattern(10, 2))));
    EXPECT_EQ(caller.Result(), 0);
    EXPECT_EQ(caller.Bytes(), Pattern(10, 2));
    TestDebugger()->flags = 0;
    EXPECT_EQ(Lines("  Data ["), c.blocks);
    std::vector<std::string> replies;
    for (const std::string& line : Lines(" job finished ["))
      if (line.size() >= 7 && line.compare(line.size() - 7, 7, " : 10]\n") == 0) replies.push_back(line);
    EXPECT_EQ(replies, c.jobs);
    pipe->Release();
  }
}

TEST(Hostname, TheLocalComputerName) {
  char name[256] = "";
  ASSERT_EQ(Protocol::GetHostname(name, sizeof name), 0);
  EXPECT_NE(std::string(name), "");
}

}  // namespace
