// Sockets on 127.0.0.1 with ports the system picks: listening, connecting,
// reading and writing, the blocking modes with their time-outs, the held-back
// word, waits over descriptors above 1024, default options and the socket
// layer's settings from the configuration.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "neterrcodes.h"
#include "netformat.h"
#include "nettestfixture.h"
#include "port/winsocket.h"
#include "zrthrmgr.h"

namespace {

// The cast is unchecked, so it holds only while the Socket passed in really is a WINSocket.
int Handle(Socket* socket) { return static_cast<WINSocket*>(socket)->Handle(); }

int IntOption(Socket* socket, int level, int option) {
  // Starts at -1 so that a failed getsockopt cannot pass for an option that is 0 or 1.
  int value = -1;
  socklen_t size = sizeof value;
  getsockopt(Handle(socket), level, option, &value, &size);
  return value;
}

// The receive time-out in force, in milliseconds.
long ReadLimitMs(Socket* socket) {
  // If getsockopt fails, the result is -1000, which no test expects. A limit of 20 ms comes back
  // as 0 s and 20000 us, giving 20; no time-out at all gives 0.
  struct timeval limit = {-1, 0};
  socklen_t size = sizeof limit;
  getsockopt(Handle(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, &size);
  return limit.tv_sec * 1000 + limit.tv_usec / 1000;
}

// A listener and a connected pair: client to accepted server socket.
class SocketTest : public NetTest {
 protected:
  void TearDown() override {
    // A test that frees one of these sockets itself has to set the member to null afterwards, or
    // it would be freed a second time here.
    for (Socket* socket : {server_, client_, listener_})
      if (socket != nullptr) Socket::FreeConnection(socket);
    NetTest::TearDown();
  }

  void Listen() {
    ASSERT_EQ(Socket::Listen("0", "tcp", &listener_), 0);
    port_ = PortOf(listener_);
    // The name has to hold the port the system really picked; the connects of the other tests use
    // this text as their service.
    ASSERT_NE(port_, "");
    ASSERT_NE(port_, "0");
  }
  void Pair() {
    Listen();
    ASSERT_EQ(Socket::Connect("127.0.0.1", port_.c_str(), "tcp", &client_), 0);
    // The connect has already completed through the listening queue, so this Accept finds it
    // waiting and needs no second thread.
    ASSERT_EQ(listener_->Accept(&server_), 0);
    ASSERT_NE(server_, nullptr);
  }
  void Send(Socket* socket, const std::string& text) {
    int32_t written = 0;
    ASSERT_EQ(socket->Write(text.data(), static_cast<int32_t>(text.size()), 0, &written), 0);
    // Counts on one Write taking the whole text, which holds for the few bytes the tests send.
    ASSERT_EQ(written, static_cast<int32_t>(text.size()));
  }
  // "BLOCK" on the way to the server socket, the opening word held back
  // before it.
  uint32_t HoldBackBeforeABlock() {
    Send(client_, "BLOCK");
    // The word is held back in network byte order, so a later read delivers its four bytes as they
    // would have come over the wire.
    const uint32_t word = H2N(NET_OPENING_WORD);
    server_->HoldBack(word);
    return word;
  }
  // Makes a single Read and returns what that one call delivered, at most size bytes; it does not
  // gather a longer message from several reads.
  std::string Receive(Socket* socket, int32_t size = 64) {
    std::vector<char> buffer(static_cast<size_t>(size));
    int32_t length = -1;
    EXPECT_EQ(socket->Read(buffer.data(), size, &length), 0);
    // The length is -1 if Read never set it; without the lower bound of 0 the cast would turn that
    // into a huge string size.
    return std::string(buffer.data(), static_cast<size_t>(std::max(length, 0)));
  }

  Socket* listener_ = nullptr;
  Socket* client_ = nullptr;
  Socket* server_ = nullptr;
  std::string port_;
};

TEST_F(SocketTest, ListenOnPortZeroReportsThePortAndASecondListenIsRefused) {
  Listen();
  EXPECT_STREQ(listener_->NamePartnersHost(), "tcp:0.0.0.0");
  // Non-null beforehand, so the nullptr check below shows that a refused Listen clears the
  // caller's pointer.
  Socket* second = reinterpret_cast<Socket*>(1);
  EXPECT_EQ(Socket::Listen(port_.c_str(), "tcp", &second), -2532);
  EXPECT_EQ(second, nullptr);
  // The option is set, yet the second Listen above was refused: SO_REUSEADDR does not let two
  // sockets listen on the same port at once.
  EXPECT_EQ(IntOption(listener_, SOL_SOCKET, SO_REUSEADDR), 1);
  // The empty service is port 0 as well.
  Socket* other = nullptr;
  ASSERT_EQ(Socket::Listen("", "tcp", &other), 0);
  EXPECT_NE(PortOf(other), "0");
  EXPECT_NE(PortOf(other), port_);
  Socket::FreeConnection(other);
}

TEST_F(SocketTest, ArgumentsAndProtocolsAreChecked) {
  Socket* socket = nullptr;
  // Missing arguments give -2530, an unsupported protocol -2522, an unknown service -2513 and an
  // unusable host -2512.
  EXPECT_EQ(Socket::Listen(nullptr, "tcp", &socket), -2530);
  EXPECT_EQ(Socket::Listen("0", "tcp", nullptr), -2530);
  EXPECT_EQ(Socket::Connect("127.0.0.1", nullptr, "tcp", &socket), -2530);
  EXPECT_EQ(Socket::Listen("0", "udp", &socket), -2522);
  EXPECT_EQ(Socket::Connect("127.0.0.1", "1", "udp", &socket), -2522);
  netport::SilenceNameServices(true);
  EXPECT_EQ(Socket::Listen("nosuch", "tcp", &socket), -2513);
  EXPECT_EQ(Socket::Connect("0.0.0.0", "1", "tcp", &socket), -2512);
  EXPECT_EQ(Socket::Connect("127.0.0.1", "nosuch", "tcp", &socket), -2513);
  // None of the refused calls above may have left a socket behind, since nobody would free it.
  EXPECT_EQ(socket, nullptr);
  EXPECT_EQ(Socket::FreeConnection(nullptr), -2521);
  EXPECT_STREQ(Socket::ErrorString(-2532),
               "The address specified is already in use or another server already running.");
}

TEST_F(SocketTest, ConnectWithoutListenerFindsNoPartner) {
  Listen();
  // Listening first and then freeing the listener yields a port number that was free a moment ago,
  // so the connect below is refused by the system.
  Socket::FreeConnection(listener_);
  listener_ = nullptr;
  Socket* socket = nullptr;
  EXPECT_EQ(Socket::Connect("127.0.0.1", port_.c_str(), "tcp", &socket), -2523);
  EXPECT_EQ(socket, nullptr);
}

TEST_F(SocketTest, BytesTravelBothWaysAndAClosedPeerBreaksTheLink) {
  Pair();
  Send(client_, "request");
  EXPECT_EQ(Receive(server_), "request");
  Send(server_, "reply");
  EXPECT_EQ(Receive(client_), "reply");
  // 1400 is the block size without configuration; the zrMTU setting replaces it.
  EXPECT_EQ(server_->PhysicalBlockSize(), 1400);
  EXPECT_EQ(client_->PhysicalBlockSize(), 1400);

  Socket::FreeConnection(client_);
  client_ = nullptr;
  char buffer[8];
  int32_t length = -1;
  // The orderly end of the peer is not a successful read of length 0: it is reported as a broken
  // link, with the length set to 0.
  EXPECT_EQ(server_->Read(buffer, sizeof buffer, &length), -2506);
  EXPECT_EQ(length, 0);
}

TEST_F(SocketTest, WritingToAGonePeerBreaksTheLinkWithoutASignal) {
  Pair();
  Socket::FreeConnection(server_);
  server_ = nullptr;
  int32_t elapsed = 0;
  // The end of the peer counts as input, so the wait returns 1 although there is no byte to read.
  ASSERT_EQ(client_->WaitForInput(10, &elapsed), 1);  // the peer's end arrived
  // The first writes may still be taken; once the peer has reset the
  // connection a write fails (without SIGPIPE, which would end this program).
  int result = 0;
  // The number of writes that still succeed depends on timing, so the loop stops at the first
  // failure and gives up after 200 rounds, about 2 seconds.
  for (int i = 0; i < 200 && result == 0; ++i) {
    int32_t written = 0;
    result = client_->Write("data", 4, 0, &written);
    if (result == 0) ZrThreadSwitchWithDelay(10);  // time for the peer's reset
  }
  EXPECT_EQ(result, -2506);
}

TEST_F(SocketTest, PartnersAreNamed) {
  Pair();
  EXPECT_STREQ(server_->NamePartnersHost(), "tcp:127.0.0.1");
  EXPECT_STREQ(client_->NamePartnersHost(), "tcp:127.0.0.1");
  char name[64];
  ASSERT_EQ(client_->NamePartner(name, sizeof name), 0);
  // The partner of the client is the accepted side, which has the listener's port; the form is
  // port@host/protocol.
  EXPECT_EQ(std::string(name), port_ + "@127.0.0.1/tcp");
  // Four bytes cannot hold the name. It is not cut short: the result is 1 and the buffer holds
  // "?".
  EXPECT_EQ(client_->NamePartner(name, 4), 1);
  EXPECT_STREQ(name, "?");
  EXPECT_EQ(client_->NamePartner(nullptr, 4), -2530);
  Protocol* protocol = nullptr;
  void* address = nullptr;
  client_->GetProtocol(&protocol);
  client_->GetPartner(&address);
  EXPECT_EQ(client_->IsEqual(protocol, address), 1);
  // A missing protocol makes the comparison unequal rather than an error.
  EXPECT_EQ(client_->IsEqual(nullptr, address), 0);
}

TEST_F(SocketTest, AClosedSocketFailsItsReadsAndWakesABlockedReader) {
  Pair();
  int result = 0;
  // Nothing orders the thread's Read against the Close below. The read may already be blocked or
  // may start on the closed socket, and both have to end in -2506.
  std::thread reader([&] {
    char buffer[8];
    int32_t length = 0;
    result = server_->Read(buffer, sizeof buffer, &length);
  });
  EXPECT_EQ(server_->Close(), 0);
  // The join comes before the check because result is a plain int written by the reader thread.
  reader.join();
  EXPECT_EQ(result, -2506);
  EXPECT_TRUE(server_->IsClosed());
  EXPECT_EQ(server_->Close(), 0);  // done already
  int32_t written = 0;
  EXPECT_EQ(server_->Write("x", 1, 0, &written), -2506);
}

TEST_F(SocketTest, NoDescriptorNoLink) {
  // Built directly rather than through Listen or Connect, so it has no descriptor.
  WINSocket socket;
  char buffer[4];
  int32_t length = 0;
  EXPECT_EQ(socket.Read(buffer, sizeof buffer, &length), -2501);
  EXPECT_EQ(socket.Write(buffer, sizeof buffer, 0, &length), -2501);
  EXPECT_EQ(socket.Close(), -2501);
  Socket* accepted = nullptr;
  EXPECT_EQ(socket.Accept(&accepted), -2501);
  EXPECT_EQ(socket.SetKeepAlive(1000, 1000), -2501);
  // The wait and the naming of the partner have codes of their own for the missing descriptor,
  // -2521 and -2523, where the other calls return -2501.
  EXPECT_EQ(socket.WaitForInput(0, nullptr), -2521);
  EXPECT_STREQ(socket.NamePartnersHost(), "not connected");
  char name[8];
  EXPECT_EQ(socket.NamePartner(name, sizeof name), -2523);
  EXPECT_STREQ(name, "?");
  // A socket that has its descriptor already may not listen or connect again.
  Pair();
  // These are the member calls that open a link on an existing object, not the static ones that
  // create a socket.
  EXPECT_EQ(client_->Listen("0", "tcp"), -2501);
  EXPECT_EQ(client_->Connect("127.0.0.1", port_.c_str(), "tcp"), -2501);
}

TEST_F(SocketTest, HeldBackWordIsReadAsExactlyFourBytes) {
  Pair();
  const uint32_t word = HoldBackBeforeABlock();
  char small[3];
  int32_t length = -1;
  // Three bytes cannot take the four-byte word. The read is refused as a whole, so no part of the
  // word is lost and the next read gets it complete.
  EXPECT_EQ(server_->Read(small, sizeof small, &length), -2530);  // too small: the word stays held back
  char buffer[64];
  ASSERT_EQ(server_->Read(buffer, sizeof buffer, &length), 0);
  // The buffer has room for the word and "BLOCK" together, but a read returns the held-back word
  // alone; the block follows with the next read.
  ASSERT_EQ(length, 4);
  EXPECT_EQ(std::memcmp(buffer, &word, 4), 0);
  EXPECT_EQ(Receive(server_), "BLOCK");
}

TEST_F(SocketTest, ModeTwoTimeOutBreaksTheLinkAndCloses) {
  Pair();  // blocking mode 2 with receive time-outs is the default
  // SetDefaultTimeout returns the previous value, not a status: -1 says that no time-out was set
  // before.
  EXPECT_EQ(server_->SetDefaultTimeout(1), -1);
  char buffer[8];
  int32_t length = -1;
  // Nothing was sent, so this read waits out its one second. In this mode a time-out is final: the
  // socket closes itself and cannot be read again.
  EXPECT_EQ(server_->Read(buffer, sizeof buffer, &length), -2506);
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(server_->IsClosed());
}

TEST_F(SocketTest, ModeOneTimeOutWouldBlockAndStaysOpen) {
  TestConfig config;
  config.Set("", "socketBlockingMode", "NonBlocking");
  // The layer is started before Pair, so that both sockets are created with the mode already in
  // force.
  StartLayer(config);
  ASSERT_EQ(SocketLayer().blockingMode, kNonBlocking);
  Pair();
  server_->SetDefaultTimeout(1);
  char buffer[8];
  int32_t length = -1;
  EXPECT_EQ(server_->Read(buffer, sizeof buffer, &length), -2525);
  EXPECT_FALSE(server_->IsClosed());
  // Data that arrives after the time-out is still delivered, since -2525 leaves the link as it
  // was.
  Send(client_, "late");
  EXPECT_EQ(Receive(server_), "late");
  // A time-out of 0 would block at once.
  server_->SetDefaultTimeout(0);
  EXPECT_EQ(server_->Read(buffer, sizeof buffer, &length), -2525);
}

// A time-out given while a read already waits (a new pipe's receiver is in
// its first read when the pipe gets its time-out) ends that read once it
// has passed since the read began, with the result of its mode.
TEST_F(SocketTest, ATimeOutGivenWhileAReadWaitsEndsIt) {
  struct Case { const char* mode; int result; bool closed; } cases[] = {
      {"Timeouts", -2506, true},
      {"NonBlocking", -2525, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TestConfig config;
    config.Set("", "socketBlockingMode", c.mode);
    StartLayer(config);
    Pair();
    std::atomic<int> result{1};
    std::thread reader([&] {
      char buffer[8];
      int32_t length = -1;
      result = server_->Read(buffer, sizeof buffer, &length);
    });
    ZrThreadSwitchWithDelay(100);  // the read waits
    server_->SetDefaultTimeout(1);
    const auto start = std::chrono::steady_clock::now();
    while (result == 1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(4))
      ZrThreadSwitchWithDelay(10);
    const int ended = result;
    if (ended == 1) Send(client_, "late");  // frees the reader
    reader.join();
    EXPECT_EQ(ended, c.result) << "still waiting 4 s after a time-out of 1 s";
    EXPECT_EQ(server_->IsClosed(), c.closed);
    for (Socket** socket : {&server_, &client_, &listener_}) {
      Socket::FreeConnection(*socket);
      *socket = nullptr;
    }
  }
}

TEST_F(SocketTest, ModeOneReadPollingFindsInputAndTimesOut) {
  TestConfig config;
  // Setting sleepTime alone also switches the layer to mode 1, which is why the time-out below
  // gives -2525 and not the -2506 of mode 2.
  config.Set("", "sleepTime", "5");
  StartLayer(config);
  ASSERT_EQ(SocketLayer().readPolling, 1);
  Pair();
  server_->SetDefaultTimeout(1);
  char buffer[8];
  int32_t length = -1;
  EXPECT_EQ(server_->Read(buffer, sizeof buffer, &length), -2525);
  Send(client_, "polled");
  EXPECT_EQ(Receive(server_), "polled");
}

TEST_F(SocketTest, DefaultTimeoutStandsForThirtySeconds) {
  Pair();
  // -2 is not kept as such but replaced by the default of 30 seconds; the value returned is still
  // the earlier -1.
  EXPECT_EQ(server_->SetDefaultTimeout(-2), -1);
  EXPECT_EQ(server_->DefaultTimeout(), 30);
  struct timeval limit = {};
  socklen_t size = sizeof limit;
  getsockopt(Handle(server_), SOL_SOCKET, SO_RCVTIMEO, &limit, &size);
  EXPECT_EQ(limit.tv_sec, 30);
  // -1 means no time-out. The option on the descriptor has to go back to 0, or reads would still
  // end after the former 30 seconds.
  EXPECT_EQ(server_->SetDefaultTimeout(-1), 30);
  getsockopt(Handle(server_), SOL_SOCKET, SO_RCVTIMEO, &limit, &size);
  EXPECT_EQ(limit.tv_sec, 0);  // no time-out left behind
}

TEST_F(SocketTest, DefaultOptionsAndKeepAlive) {
  Pair();
  // The connected and the accepted socket are made in different ways, so both are checked for the
  // same defaults.
  for (Socket* socket : {client_, server_}) {
    EXPECT_EQ(IntOption(socket, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(IntOption(socket, SOL_SOCKET, SO_KEEPALIVE), 1);
    struct linger linger = {};
    socklen_t size = sizeof linger;
    getsockopt(Handle(socket), SOL_SOCKET, SO_LINGER, &linger, &size);
    // Closing may wait for unsent data, but for one second at most.
    EXPECT_EQ(linger.l_onoff, 1);
    EXPECT_EQ(linger.l_linger, 1);
  }
  // Only the listener gets SO_REUSEADDR; a connecting socket goes without it.
  EXPECT_EQ(IntOption(client_, SOL_SOCKET, SO_REUSEADDR), 0);
  // Milliseconds become whole seconds, rounded down but never below 1: 2500 gives 2, while 500,
  // 999 and 0 all give 1.
  struct Case { int32_t time; int32_t interval; int idle; int every; } cases[] = {
      {2500, 4000, 2, 4}, {500, 999, 1, 1}, {0, 60000, 1, 60}};
  for (const Case& c : cases) {
    EXPECT_EQ(client_->SetKeepAlive(c.time, c.interval), 0);
    EXPECT_EQ(IntOption(client_, IPPROTO_TCP, TCP_KEEPIDLE), c.idle) << c.time;
    EXPECT_EQ(IntOption(client_, IPPROTO_TCP, TCP_KEEPINTVL), c.every) << c.interval;
  }
}

TEST_F(SocketTest, BlockSizeFromTheConfiguration) {
  TestConfig config;
  config.Set("", "zrMTU", "9000");
  StartLayer(config);
  Pair();
  EXPECT_EQ(client_->PhysicalBlockSize(), 9000);
  EXPECT_EQ(server_->PhysicalBlockSize(), 9000);  // the listener's, handed on at accept
}

TEST_F(SocketTest, LayerSettingsFromTheConfiguration) {
  // The expected values stand in the order read polling, sleep interval, blocking mode, time-out
  // direction. A sleepTime of -1 or 0 turns polling on but keeps the interval of 10, and -1 also
  // selects the mode that always blocks. Unknown texts fall back to the defaults.
  struct Case {
    const char* key;
    const char* value;
    SocketLayerSettings expected;
  } cases[] = {
      {nullptr, nullptr, {0, 10, kBlockingTimeouts, kReceiveTimeout}},
      {"sleepTime", "-1", {1, 10, kAlwaysBlocking, kReceiveTimeout}},
      {"sleepTime", "25", {1, 25, kNonBlocking, kReceiveTimeout}},
      {"sleepTime", "0", {1, 10, kNonBlocking, kReceiveTimeout}},
      {"socketBlockingMode", "always", {0, 10, kAlwaysBlocking, kReceiveTimeout}},
      {"socketBlockingMode", "N", {0, 10, kNonBlocking, kReceiveTimeout}},
      {"socketBlockingMode", "Timeouts", {0, 10, kBlockingTimeouts, kReceiveTimeout}},
      {"socketBlockingMode", "x", {0, 10, kBlockingTimeouts, kReceiveTimeout}},
      {"timeOutOfSocketMode", "SenderTimeOut", {0, 10, kBlockingTimeouts, kSendTimeout}},
      {"timeOutOfSocketMode", "ReceiverAndSenderTimeOut", {0, 10, kBlockingTimeouts, kBothTimeouts}},
      {"timeOutOfSocketMode", "ReceiverTimeOut", {0, 10, kBlockingTimeouts, kReceiveTimeout}},
      {"timeOutOfSocketMode", "other", {0, 10, kBlockingTimeouts, kReceiveTimeout}},
  };
  for (const Case& c : cases) {
    TestConfig config;
    // The first case has no key and leaves the configuration empty, which checks the defaults.
    if (c.key != nullptr) config.Set("", c.key, c.value);
    StartLayer(config);
    const SocketLayerSettings& got = SocketLayer();
    EXPECT_EQ(got.readPolling, c.expected.readPolling) << c.key << "=" << c.value;
    EXPECT_EQ(got.sleepInterval, c.expected.sleepInterval) << c.key << "=" << c.value;
    EXPECT_EQ(got.blockingMode, c.expected.blockingMode) << c.key << "=" << c.value;
    EXPECT_EQ(got.timeoutDirection, c.expected.timeoutDirection) << c.key << "=" << c.value;
  }
  // The direction counts only in mode 2.
  TestConfig config;
  // Mode 1 is chosen here, so the direction asked for is ignored and the default one remains.
  config.Set("", "socketBlockingMode", "n").Set("", "timeOutOfSocketMode", "SenderTimeOut");
  StartLayer(config);
  EXPECT_EQ(SocketLayer().timeoutDirection, kReceiveTimeout);
}

// A select-style descriptor set ends at 1024 entries, so a wait built on one could not watch this
// socket.
TEST_F(SocketTest, ActionPendingSeesDescriptorsAbove1024) {
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const struct rlimit saved = limit;
  // The hard limit cannot be raised without privileges, so the test is skipped where 1200
  // descriptors are out of reach.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1200) GTEST_SKIP() << "descriptor limit too low";
  if (limit.rlim_cur < 1200) {
    limit.rlim_cur = 1200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  // Fill the low numbers so that the accepted socket gets a high one.
  std::vector<int> fillers;
  // dup returns the lowest free number, so the loop occupies everything up to 1030 and Pair can
  // only get higher ones. If dup fails earlier, the check on the handle below catches it.
  for (int fd = dup(0); fd >= 0 && fd <= 1030; fd = dup(0)) fillers.push_back(fd);
  Pair();
  // The fillers may go once the pair exists, because an open descriptor keeps its number.
  for (int fd : fillers) close(fd);
  ASSERT_GT(Handle(server_), 1024);

  // A null entry is allowed in the array and is passed over.
  Socket* sockets[] = {nullptr, server_};
  int ready = -1;
  EXPECT_EQ(Socket::ActionPending(sockets, 2, &ready, 1), -2510);
  // The time-out sets ready to 0, replacing the -1 it started with.
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(server_->Pending(), 0);

  Send(client_, "x");
  EXPECT_EQ(Socket::ActionPending(sockets, 2, &ready, 1), 0);
  // This is the number of sockets that are ready, not a position in the array.
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(server_->Pending(), 1);
  int32_t elapsed = -1;
  EXPECT_EQ(server_->WaitForInput(1, &elapsed), 1);
  // Input was already there, so the wait ended at once and no time was counted.
  EXPECT_EQ(elapsed, 0);
  EXPECT_EQ(Socket::ActionPending(nullptr, 2, &ready, 1), -2530);
  EXPECT_EQ(Socket::ActionPending(sockets, 2, nullptr, 1), -2530);
  Socket::FreeConnection(server_);
  server_ = nullptr;
  // The limit belongs to the whole process, so it is put back for the tests that run after this
  // one.
  setrlimit(RLIMIT_NOFILE, &saved);
}

// A read within a short limit waits in the read itself and keeps the limit
// for the next one; the rest of a block read after it still waits as long
// as the socket's own time-out, and the limit gives way to that time-out.
TEST_F(SocketTest, AReadWithinALimitKeepsItAndTheRestWaitsTheOwnTimeOut) {
  Pair();  // blocking mode 2 with receive time-outs
  server_->SetDefaultTimeout(5);
  ASSERT_EQ(ReadLimitMs(server_), 5000);
  char buffer[64];
  int32_t length = -1;
  // Although the blocking mode is 2, running out of this short limit gives -2525 and keeps the
  // link, unlike the time-out of an ordinary read.
  EXPECT_EQ(server_->ReadWithin(buffer, sizeof buffer, 20, &length), -2525);
  EXPECT_EQ(length, 0);
  EXPECT_FALSE(server_->IsClosed());
  // The short limit stays set on the descriptor after the call. Every other way of reading
  // therefore has to reckon with it until it is taken back.
  EXPECT_EQ(ReadLimitMs(server_), 20);
  Send(client_, "head");
  ASSERT_EQ(server_->ReadWithin(buffer, sizeof buffer, 20, &length), 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "head");

  // The rest comes well after the short limit: an ordinary read gets it
  // and the link stays.
  std::thread late([this] {
    // 150 ms lies well beyond the limit of 20 ms and well within the socket's own 5 seconds. If
    // the ordinary read ended with the leftover limit, it would break the link before "rest"
    // arrives.
    ZrThreadSwitchWithDelay(150);
    Send(client_, "rest");
  });
  EXPECT_EQ(Receive(server_), "rest");
  late.join();
  EXPECT_FALSE(server_->IsClosed());

  server_->EndReadLimit();
  EXPECT_EQ(ReadLimitMs(server_), 5000);
  // Repeating the call is harmless: with no short limit in force it leaves the 5000 ms alone.
  server_->EndReadLimit();  // nothing to give back
  EXPECT_EQ(ReadLimitMs(server_), 5000);

  // A new own time-out replaces the short limit.
  EXPECT_EQ(server_->ReadWithin(buffer, sizeof buffer, 20, &length), -2525);
  server_->SetDefaultTimeout(7);
  // The new time-out reaches the descriptor at once, and the EndReadLimit that follows must not
  // bring back the earlier 5 seconds.
  EXPECT_EQ(ReadLimitMs(server_), 7000);
  server_->EndReadLimit();
  EXPECT_EQ(ReadLimitMs(server_), 7000);

  Socket::FreeConnection(client_);
  client_ = nullptr;
  // The end of the peer is told apart from a limit that ran out: -2506 here, -2525 there.
  EXPECT_EQ(server_->ReadWithin(buffer, sizeof buffer, 20, &length), -2506);
  EXPECT_EQ(length, 0);
}

// Without a blocking descriptor of its own to limit, the read within a
// limit waits for input first and sets no time-out on the socket.
TEST_F(SocketTest, AReadWithinALimitOnANonBlockingOrHeldBackSocket) {
  Pair();
  const uint32_t word = HoldBackBeforeABlock();
  char buffer[64];
  int32_t length = -1;
  // The held-back word answers the read without touching the descriptor, even though "BLOCK" is
  // waiting there.
  ASSERT_EQ(server_->ReadWithin(buffer, sizeof buffer, 20, &length), 0);
  ASSERT_EQ(length, 4);
  EXPECT_EQ(std::memcmp(buffer, &word, 4), 0);
  // 0 shows that no receive time-out was set on the descriptor by the read.
  EXPECT_EQ(ReadLimitMs(server_), 0);
  EXPECT_EQ(Receive(server_), "BLOCK");

  TestConfig config;
  config.Set("", "socketBlockingMode", "NonBlocking");
  // The mode changes while the listener from Pair lives on; the new connection made through it
  // runs without blocking.
  StartLayer(config);
  Socket* client = nullptr;
  Socket* server = nullptr;
  ASSERT_EQ(Socket::Connect("127.0.0.1", port_.c_str(), "tcp", &client), 0);
  ASSERT_EQ(listener_->Accept(&server), 0);
  server->SetDefaultTimeout(1);
  EXPECT_EQ(server->ReadWithin(buffer, sizeof buffer, 20, &length), -2525);
  EXPECT_EQ(length, 0);
  // Neither the socket's own second nor the 20 ms limit shows up as an option here, because the
  // waiting is done before the read.
  EXPECT_EQ(ReadLimitMs(server), 0);
  Send(client, "polled");
  ASSERT_EQ(server->ReadWithin(buffer, sizeof buffer, 20, &length), 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "polled");
  // These two are locals and unknown to TearDown, so they are freed here.
  Socket::FreeConnection(client);
  Socket::FreeConnection(server);
}

TEST_F(SocketTest, WaitsReportReadinessAndTimeOut) {
  Pair();
  int32_t elapsed = -1;
  // A wait of 0 only looks and returns; nothing has been sent yet, so the answer is 0.
  EXPECT_EQ(server_->WaitForInput(0, &elapsed), 0);
  EXPECT_EQ(server_->WaitForOutputPossible(1, &elapsed), 1);
  Send(client_, "x");
  // The byte has already been sent, so this wait has something to end on.
  EXPECT_EQ(server_->WaitForInput(-1, &elapsed), 1);
  // Read polling: the listener's accept shows through the polled wait as well.
  TestConfig config;
  config.Set("", "sleepTime", "5");
  StartLayer(config);
  Socket* sockets[] = {server_};
  int ready = 0;
  // The byte from the wait above was never read, so the polled wait still finds the socket ready.
  EXPECT_EQ(Socket::ActionPending(sockets, 1, &ready, 1), 0);
  EXPECT_EQ(ready, 1);
}

}  // namespace

// A burst of connects that the server has not accepted yet all complete:
// the listening queue holds them, so that none waits for a retry.
TEST_F(SocketTest, TheListeningQueueHoldsABurstOfConnects) {
  Listen();
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(port_)));
  const int burst = 64;
  std::vector<pollfd> pending;
  for (int i = 0; i < burst; ++i) {
    // Plain non-blocking sockets let one thread start all 64 connects without waiting for any of
    // them.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    const int started = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // EINPROGRESS is the normal answer of a non-blocking connect; the outcome is learned later
    // through poll.
    ASSERT_TRUE(started == 0 || errno == EINPROGRESS) << errno;
    pending.push_back({fd, POLLOUT, 0});
  }
  // Nothing accepts meanwhile; the wait is bounded only so that a refused
  // burst ends the test instead of hanging it.
  int connected = 0;
  // At most 50 waits of 100 ms, so about 5 seconds in all.
  for (int round = 0; round < 50 && !pending.empty(); ++round) {
    ::poll(pending.data(), pending.size(), 100);
    for (size_t i = 0; i < pending.size();) {
      // Entries without an event stay in the list for the next round; the others are settled,
      // closed and removed.
      if ((pending[i].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
        pending[i].revents = 0;
        ++i;
        continue;
      }
      // A failed connect can report itself as writable too, so SO_ERROR decides. The -1 keeps a
      // failed getsockopt from counting as connected.
      int error = -1;
      socklen_t size = sizeof error;
      getsockopt(pending[i].fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error == 0) ++connected;
      ::close(pending[i].fd);
      // Erasing moves the next entry to position i, so i is not advanced here; doing so would skip
      // that entry.
      pending.erase(pending.begin() + static_cast<long>(i));
    }
  }
  // Whatever never completed is closed before the check, so a failing test leaves no descriptors
  // open.
  for (const pollfd& left : pending) ::close(left.fd);
  EXPECT_EQ(connected, burst);
}

namespace {

void Interrupted(int) {}

// Interrupts the thread that makes it with SIGUSR2 every 5 milliseconds,
// for at most 20 seconds; Stop tells whether it gave up before it was
// stopped.
class Interrupter {
 public:
  Interrupter() : waiter_(pthread_self()), thread_([this] {
    for (int i = 0; i < 4000 && !done_; ++i) {
      pthread_kill(waiter_, SIGUSR2);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    gaveUp_ = !done_;
  }) {}
  bool Stop() {
    done_ = true;
    thread_.join();
    return gaveUp_;
  }

 private:
  std::atomic<bool> done_{false}, gaveUp_{false};
  const pthread_t waiter_;
  std::thread thread_;
};

}  // namespace

// Signals that keep interrupting a wait do not keep it from timing out:
// every wait below, and a write under a send time-out, ends with its
// time-out while a thread still interrupts the waiting thread every few
// milliseconds.
TEST_F(SocketTest, WaitsTimeOutWhileSignalsInterruptThem) {
  struct sigaction action = {};
  action.sa_handler = &Interrupted;
  sigemptyset(&action.sa_mask);
  struct sigaction saved = {};
  ASSERT_EQ(sigaction(SIGUSR2, &action, &saved), 0);
  Pair();
  struct Case {
    const char* name;
    int expected;
    std::function<int()> wait;
  } cases[] = {
      {"WaitForInput", 0, [&] { return server_->WaitForInput(1, nullptr); }},
      {"ActionPending", -2510,
       [&] {
         Socket* sockets[] = {server_};
         int ready = -1;
         return Socket::ActionPending(sockets, 1, &ready, 1);
       }},
      {"ReadWithin", -2525,
       [&] {
         char buffer[8];
         int32_t length = -1;
         return server_->ReadWithin(buffer, sizeof buffer, 1000, &length);
       }},
      {"Read", -2506,
       [&] {
         server_->SetDefaultTimeout(1);
         char buffer[8];
         int32_t length = -1;
         return server_->Read(buffer, sizeof buffer, &length);
       }},
  };
  for (const Case& c : cases) {
    Interrupter interrupter;
    const int result = c.wait();
    EXPECT_FALSE(interrupter.Stop()) << c.name << ": the wait ended only after the signals stopped";
    EXPECT_EQ(result, c.expected) << c.name;
  }
  // A blocking write with a send time-out to a peer that reads nothing.
  TestConfig config;
  config.Set("", "timeOutOfSocketMode", "ReceiverAndSenderTimeOut");
  StartLayer(config);
  Socket::FreeConnection(server_);
  Socket::FreeConnection(client_);
  Socket::FreeConnection(listener_);
  server_ = client_ = listener_ = nullptr;
  Pair();
  server_->SetDefaultTimeout(1);
  Interrupter interrupter;
  const std::vector<char> chunk(1 << 20, 'w');
  int result = 0;
  for (int i = 0; i < 1000 && result == 0; ++i) {
    int32_t written = 0;
    result = server_->Write(chunk.data(), static_cast<int32_t>(chunk.size()), 0, &written);
  }
  EXPECT_FALSE(interrupter.Stop()) << "Write: the wait ended only after the signals stopped";
  EXPECT_EQ(result, -2506);
  sigaction(SIGUSR2, &saved, nullptr);
}
