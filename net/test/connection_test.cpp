// Connections on 127.0.0.1: connect, listen, accept and free with their
// kinds and sockets, the errors of missing arguments and partners, partner
// naming and the operations that pass on to the sockets.
#include <gtest/gtest.h>

#include <string>

#include "connection.h"
#include "neterrcodes.h"
#include "nettestfixture.h"
#include "zrcrits.h"

// Makes and destroys connections the way the transport's own parts do.
struct ConnectionTestAccess {
  static Connection* Make(int32_t kind, Socket* read, Socket* write) { return new Connection(kind, read, write); }
};

namespace {

class ConnectionTest : public NetTest {
 protected:
  void TearDown() override {
    for (Connection** connection : {&accepted_, &client_, &listener_})
      if (*connection != nullptr) Connection::FreeConnection(connection);
    NetTest::TearDown();
  }
  void Listen() {
    ASSERT_EQ(Connection::Listen("0", "tcp", &listener_), 0);
    port_ = PortOf(listener_->ReadSocket());
  }
  void Pair() {
    Listen();
    ASSERT_EQ(Connection::Connect("127.0.0.1", port_.c_str(), "tcp", &client_), 0);
    ASSERT_EQ(listener_->Accept(&accepted_), 0);
    ASSERT_NE(accepted_, nullptr);
  }

  Connection* listener_ = nullptr;
  Connection* client_ = nullptr;
  Connection* accepted_ = nullptr;
  std::string port_;
};

TEST_F(ConnectionTest, KindsSocketsAndOwners) {
  Pair();
  EXPECT_EQ(listener_->GetKind(), Connection::kListening);
  EXPECT_EQ(listener_->IsIdentified(), 0);
  EXPECT_NE(listener_->ReadSocket(), nullptr);
  EXPECT_EQ(listener_->WriteSocket(), nullptr);
  for (Connection* connection : {client_, accepted_}) {
    EXPECT_EQ(connection->IsIdentified(), 1);
    EXPECT_NE(connection->ReadSocket(), nullptr);
    EXPECT_EQ(connection->ReadSocket(), connection->WriteSocket());
    EXPECT_EQ(connection->ReadSocket()->GetOwner(), connection);
    EXPECT_EQ(connection->GetOwner(), nullptr);
  }
  EXPECT_EQ(client_->GetKind(), Connection::kConnected);
  EXPECT_EQ(accepted_->GetKind(), Connection::kAccepted);
  EXPECT_EQ(listener_->ReadSocket()->GetOwner(), listener_);
}

TEST_F(ConnectionTest, DataPassesThroughTheSockets) {
  Pair();
  int32_t written = 0;
  ASSERT_EQ(client_->Write("ping", 4, 0, &written), 0);
  EXPECT_EQ(written, 4);
  char buffer[16];
  int32_t length = 0;
  ASSERT_EQ(accepted_->Read(buffer, sizeof buffer, &length), 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "ping");
  EXPECT_EQ(client_->PhysicalBlockSize(), 1400);
  EXPECT_EQ(client_->SetDefaultTimeout(5), 0);
  EXPECT_EQ(client_->ReadSocket()->DefaultTimeout(), 5);
  EXPECT_EQ(client_->SetKeepAlive(2000, 1000), 0);
  char name[64];
  ASSERT_EQ(client_->NamePartner(name, sizeof name), 0);
  EXPECT_EQ(std::string(name), port_ + "@127.0.0.1/tcp");
  EXPECT_STREQ(accepted_->NamePartnersHost(), "tcp:127.0.0.1");

  void* address = nullptr;
  Protocol* protocol = nullptr;
  client_->WriteSocket()->GetPartner(&address);
  client_->WriteSocket()->GetProtocol(&protocol);
  EXPECT_EQ(client_->IsEqual(address, protocol), 1);
  EXPECT_EQ(listener_->IsEqual(address, protocol), 0);  // no write socket
}

TEST_F(ConnectionTest, AListenerIsNamedByItsBoundAddress) {
  Listen();
  EXPECT_STREQ(listener_->NamePartnersHost(), "tcp:0.0.0.0");
  // Without a write socket the listener neither writes nor has a block size.
  int32_t written = 0;
  EXPECT_EQ(listener_->Write("x", 1, 0, &written), -2506);
  EXPECT_EQ(listener_->PhysicalBlockSize(), -2506);
  listener_->SetWriteSocket(listener_->ReadSocket());
  EXPECT_EQ(listener_->PhysicalBlockSize(), 1400);
}

TEST_F(ConnectionTest, FailuresLeaveTheOutArgument) {
  Listen();
  Connection::FreeConnection(&listener_);
  EXPECT_EQ(listener_, nullptr);
  Connection* sentinel = reinterpret_cast<Connection*>(0x10);
  Connection* connection = sentinel;
  EXPECT_EQ(Connection::Connect("127.0.0.1", port_.c_str(), "tcp", &connection), -2523);
  EXPECT_EQ(connection, sentinel);
  EXPECT_EQ(Connection::Connect("127.0.0.1", port_.c_str(), "tcp", nullptr), -2530);
  EXPECT_EQ(Connection::Listen("0", "tcp", nullptr), -2530);
  connection = sentinel;
  EXPECT_EQ(Connection::Listen("0", "udp", &connection), -2522);
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(Connection::FreeConnection(nullptr), -2530);
  connection = nullptr;
  EXPECT_EQ(Connection::FreeConnection(&connection), -2530);
  EXPECT_EQ(Connection::Select(0, nullptr, nullptr), 0);
}

TEST_F(ConnectionTest, WithoutSocketsEachOperationAnswersItsCode) {
  Connection* bare = ConnectionTestAccess::Make(Connection::kListening, nullptr, nullptr);
  Connection* accepted = reinterpret_cast<Connection*>(0x10);
  EXPECT_EQ(bare->Accept(&accepted), -2521);
  EXPECT_EQ(accepted, nullptr);
  EXPECT_EQ(bare->Accept(nullptr), -2530);
  char buffer[8];
  int32_t length = 0;
  EXPECT_EQ(bare->Read(buffer, sizeof buffer, &length), -2506);
  EXPECT_EQ(bare->Write(buffer, 1, 0, &length), -2506);
  EXPECT_EQ(bare->PhysicalBlockSize(), -2506);
  EXPECT_EQ(bare->NamePartner(buffer, sizeof buffer), -2523);
  EXPECT_STREQ(bare->NamePartnersHost(), "not connected");
  EXPECT_EQ(bare->SetDefaultTimeout(1), 0);
  EXPECT_EQ(bare->SetKeepAlive(1000, 1000), 0);
  EXPECT_EQ(bare->IsEqual(nullptr, nullptr), 0);
  EXPECT_EQ(Connection::FreeConnection(&bare), 0);
}

TEST_F(ConnectionTest, FreeingAnAcceptedConnectionFreesItsSocketOnce) {
  Pair();
  EXPECT_EQ(Connection::FreeConnection(&accepted_), 0);  // AddressSanitizer sees a double free otherwise
  EXPECT_EQ(accepted_, nullptr);
  // The client sees the accepted side gone.
  char buffer[8];
  int32_t length = 0;
  EXPECT_EQ(client_->Read(buffer, sizeof buffer, &length), -2506);
  // A listener that writes through its read socket frees that socket once too.
  listener_->SetWriteSocket(listener_->ReadSocket());
  EXPECT_EQ(Connection::FreeConnection(&listener_), 0);
}

TEST_F(ConnectionTest, TheConnectionsLockIsMadeOnce) {
  ZrCritSect* lock = Connection::ConnectionsLock();
  ASSERT_NE(lock, nullptr);
  EXPECT_STREQ(lock->GetName(), "Connections");
  EXPECT_EQ(Connection::ConnectionsLock(), lock);
}

}  // namespace

// A server that closed its accepted connections first leaves them in
// TIME_WAIT on its port; started again there it still listens, also while
// the client's end of an old connection is open.
TEST_F(ConnectionTest, AListenerComesBackOnItsPortAfterItsAcceptedConnectionsClosedFirst) {
  Pair();
  Connection::FreeConnection(&accepted_);
  Connection::FreeConnection(&listener_);
  char buffer[4];
  int32_t length = 0;
  client_->Read(buffer, sizeof buffer, &length);  // the server's close reaches the client
  Connection::FreeConnection(&client_);
  ASSERT_EQ(Connection::Listen(port_.c_str(), "tcp", &listener_), 0);
  EXPECT_EQ(PortOf(listener_->ReadSocket()), port_);
}
