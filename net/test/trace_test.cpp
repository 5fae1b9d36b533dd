// The socket layer's messages and traces: each under its bit of the debug
// mode word, heard through the event dispatcher, and silent with the bit off.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "nettestfixture.h"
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

// The process's debugger of this test program, kept once installed.
smp_debug* TestDebugger() {
  // The initializer of a static local runs once, on the first call, so Debugger() is handed a
  // single object and later tests only change its flags.
  static smp_debug* debugger = [] {
    auto* made = new smp_debug(0);
    Debugger(made);
    return made;
  }();
  return debugger;
}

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

TEST(Hostname, TheLocalComputerName) {
  char name[256] = "";
  ASSERT_EQ(Protocol::GetHostname(name, sizeof name), 0);
  EXPECT_NE(std::string(name), "");
}

}  // namespace
