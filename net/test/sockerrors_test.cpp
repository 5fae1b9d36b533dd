// The error table of the socket layer: errno values through the door's
// injected failures to the results of the calls, the cells of the table by
// column, and the system-log line of errors no cell lists.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "capture.h"
#include "neterrcodes.h"
#include "nettestfixture.h"
#include "port/sockerrors.h"
#include "port/winsocket.h"

namespace {

using netport::Call;

// The three members own what Pair opens. Any further socket a test obtains is outside this
// teardown and has to be freed by the test itself.
class SocketErrorTest : public NetTest {
 protected:
  void TearDown() override {
    // A pointer is still null when Pair stopped early, so each one is tested before it is freed.
    for (Socket* socket : {server_, client_, listener_})
      if (socket != nullptr) Socket::FreeConnection(socket);
    NetTest::TearDown();
  }
  // A failing ASSERT leaves only this helper, not the test that called it; the members not yet
  // reached then stay null.
  void Pair() {
    ASSERT_EQ(Socket::Listen("0", "tcp", &listener_), 0);
    port_ = PortOf(listener_);
    ASSERT_EQ(Socket::Connect("127.0.0.1", port_.c_str(), "tcp", &client_), 0);
    // One thread can do both sides: the system completes the connect from the listening queue, and
    // Accept then picks up the finished connection.
    ASSERT_EQ(listener_->Accept(&server_), 0);
  }

  Socket* listener_ = nullptr;
  Socket* client_ = nullptr;
  Socket* server_ = nullptr;
  std::string port_;
};

TEST_F(SocketErrorTest, InjectedFailuresGiveTheirResults) {
  Pair();
  char buffer[8];
  int32_t length = 0;

  // Each failure is set directly before the call it is meant for and is spent by it. The order of
  // these pairs matters: a failure left over would strike a later step.
  netport::FailCall(Call::kRecv, 1, ECONNRESET);
  EXPECT_EQ(server_->Read(buffer, sizeof buffer, &length), -2506);
  netport::FailCall(Call::kSend, 1, EPIPE);
  EXPECT_EQ(server_->Write("x", 1, 0, &length), -2506);
  netport::FailCall(Call::kRecv, 1, ENOTCONN);
  EXPECT_EQ(server_->Read(buffer, sizeof buffer, &length), -2523);
  netport::FailCall(Call::kSend, 1, EMSGSIZE);
  EXPECT_EQ(server_->Write("x", 1, 0, &length), -2529);
  netport::FailCall(Call::kRecv, 1, EINTR);
  EXPECT_EQ(server_->Read(buffer, sizeof buffer, &length), -2526);
  // An interrupted read is reported but leaves the socket open, so the steps below can go on using
  // the same pair.
  EXPECT_FALSE(server_->IsClosed());
  // Blocking mode 2: a send that would block has run out of time.
  netport::FailCall(Call::kSend, 1, EAGAIN);
  // The table holds SOCK_RULES for EAGAIN on send and recv, which leaves the result to the
  // blocking mode. Under the default mode that is the broken link, -2506.
  EXPECT_EQ(server_->Write("x", 1, 0, &length), -2506);

  // The pointer starts out non-null so that the check for nullptr proves Accept wrote to it.
  Socket* accepted = reinterpret_cast<Socket*>(1);
  netport::FailCall(Call::kAccept, 1, EMFILE);
  // A result of 0 does not promise a socket here: a caller of Accept has to test the pointer as
  // well.
  EXPECT_EQ(listener_->Accept(&accepted), 0);  // nothing accepted
  EXPECT_EQ(accepted, nullptr);
  netport::FailCall(Call::kAccept, 1, ENOBUFS);
  EXPECT_EQ(listener_->Accept(&accepted), -2030);

  Socket* socket = nullptr;
  netport::FailCall(Call::kConnect, 1, ECONNREFUSED);
  // The listener is alive during all these connects, so each would succeed by itself; the results
  // come from the injected errors alone.
  EXPECT_EQ(Socket::Connect("127.0.0.1", port_.c_str(), "tcp", &socket), -2523);
  netport::FailCall(Call::kConnect, 1, ETIMEDOUT);
  EXPECT_EQ(Socket::Connect("127.0.0.1", port_.c_str(), "tcp", &socket), -2510);
  netport::FailCall(Call::kConnect, 1, ENETUNREACH);
  EXPECT_EQ(Socket::Connect("127.0.0.1", port_.c_str(), "tcp", &socket), -2511);
  netport::FailCall(Call::kSocket, 1, EMFILE);
  EXPECT_EQ(Socket::Connect("127.0.0.1", port_.c_str(), "tcp", &socket), -2520);
  netport::FailCall(Call::kBind, 1, EADDRINUSE);
  EXPECT_EQ(Socket::Listen("0", "tcp", &socket), -2532);
  netport::FailCall(Call::kListen, 1, EOPNOTSUPP);
  EXPECT_EQ(Socket::Listen("0", "tcp", &socket), 0);  // the listen cell of 0 lets it pass
  // This listener is not a fixture member, so nothing else would free it.
  Socket::FreeConnection(socket);
  socket = nullptr;
  netport::FailCall(Call::kPoll, 1, EINTR);
  Socket* sockets[] = {server_};
  int ready = 0;
  EXPECT_EQ(Socket::ActionPending(sockets, 1, &ready, 0), -2526);
  netport::FailCall(Call::kShutdown, 1, EBADF);
  // The failed shutdown must not mark the socket closed. Otherwise the second Close would return 0
  // as already done, without having closed anything.
  EXPECT_EQ(client_->Close(), -2521);
  EXPECT_FALSE(client_->IsClosed());  // may be repeated
  EXPECT_EQ(client_->Close(), 0);
}

TEST_F(SocketErrorTest, UnlistedErrorsAreLogged) {
  Pair();
  EventCapture capture;
  char buffer[8];
  int32_t length = 0;
  // Hexadecimal and decimal show the same number: 0x271d is 10013. EIO has no Windows Sockets
  // number, so its line carries the errno value 5 itself.
  struct Case { int error; const char* line; } cases[] = {
      {EACCES, "COMM: unhandled error 0x271d (10013) during recv()"},  // a "log" cell
      {EHOSTUNREACH, "COMM: unhandled error 0x2751 (10065) during recv()"},  // a number without a row
      {EIO, "COMM: unhandled error 0x5 (5) during recv()"},  // an errno without a number
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that the count of exactly one event belongs to this read.
    capture.events.clear();
    netport::FailCall(Call::kRecv, 1, c.error);
    EXPECT_EQ(server_->Read(buffer, sizeof buffer, &length), -2524) << c.error;
    ASSERT_EQ(capture.events.size(), 1u) << c.error;
    // A search limited to position 0 tests for a prefix. The space after the line ensures that
    // nothing is attached to "recv()"; the text behind it is left open.
    EXPECT_EQ(capture.events[0].text.rfind(std::string("ERROR: ") + c.line + " ", 0), 0u)
        << capture.events[0].text;
  }
  // An empty cell is -2524 without a log.
  capture.events.clear();
  netport::FailCall(Call::kRecv, 1, ENETDOWN);
  // The result equals that of the logged cases, so only the empty capture tells an empty cell from
  // a "log" cell.
  EXPECT_EQ(server_->Read(buffer, sizeof buffer, &length), -2524);
  EXPECT_TRUE(capture.events.empty());
}

TEST(SocketErrorTable, CellsByColumn) {
  EventCapture capture;  // keeps the log cells out of the machine's log
  // The same errno can differ by column: EMFILE is -2520 for socket and listen but 0 for accept,
  // and EAFNOSUPPORT gives -2524, -2522 or -2528 for socket, bind or connect.
  struct Case { SockCall call; int error; int result; } cases[] = {
      {SockCall::kSocket, EMFILE, -2520},        {SockCall::kSocket, EPROTONOSUPPORT, -2522},
      {SockCall::kSocket, ENOBUFS, -2520},       {SockCall::kSocket, EAFNOSUPPORT, -2524},
      {SockCall::kBind, EINVAL, -2514},          {SockCall::kBind, EAFNOSUPPORT, -2522},
      {SockCall::kBind, EADDRINUSE, -2532},      {SockCall::kBind, ENOMEM, -2030},
      {SockCall::kBind, EBADF, -2521},           {SockCall::kListen, EOPNOTSUPP, 0},
      {SockCall::kListen, EMFILE, -2520},        {SockCall::kAccept, EMFILE, 0},
      {SockCall::kAccept, EWOULDBLOCK, -2525},   {SockCall::kAccept, EINTR, -2526},
      {SockCall::kConnect, EDESTADDRREQ, -2528}, {SockCall::kConnect, EAFNOSUPPORT, -2528},
      {SockCall::kConnect, EADDRNOTAVAIL, -2511}, {SockCall::kConnect, EISCONN, -2514},
      {SockCall::kConnect, ECONNREFUSED, -2523}, {SockCall::kConnect, EAGAIN, -2525},
      {SockCall::kRecv, EAGAIN, SOCK_RULES},     {SockCall::kSend, EAGAIN, SOCK_RULES},
      {SockCall::kRecv, ETIMEDOUT, -2506},       {SockCall::kRecv, ESHUTDOWN, -2506},
      {SockCall::kRecv, ECONNABORTED, -2506},    {SockCall::kSend, ENETRESET, -2506},
      {SockCall::kSend, ENOBUFS, -2030},         {SockCall::kSend, EACCES, -2524},
      {SockCall::kCloseSocket, EWOULDBLOCK, -2525}, {SockCall::kIoctlSocket, EINVAL, -2527},
      {SockCall::kIoctlSocket, ENOTSOCK, -2521}, {SockCall::kSelect, EINTR, -2526},
      {SockCall::kSelect, EINVAL, -2524},        {SockCall::kSelect, ENOTSOCK, -2521},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MapSocketError(c.call, c.error), c.result) << SockCallName(c.call) << " " << c.error;
}

TEST(SocketErrorTable, ErrnoNamesTheWindowsSocketsNumber) {
  // Several errno values share a number: EBADF and ENOTSOCK both give 10038, ENOMEM and ENOBUFS
  // both 10055. The 0 for EIO means there is no number.
  struct Case { int error; int wsa; } cases[] = {
      {EAGAIN, 10035}, {EBADF, 10038}, {ENOTSOCK, 10038}, {ENOMEM, 10055}, {ENOBUFS, 10055},
      {EPIPE, 10058},  {ECONNREFUSED, 10061}, {EINTR, 10004}, {ETIMEDOUT, 10060}, {EIO, 0}};
  for (const Case& c : cases) EXPECT_EQ(WsaNumber(c.error), c.wsa) << c.error;
}

}  // namespace
