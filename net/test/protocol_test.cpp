// Protocols and addresses: the registry, service and host resolution by
// their rules (with the name services silenced where the rule must not
// depend on the machine), texts of addresses and partner naming.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>

#include "communication.h"
#include "neterrcodes.h"
#include "nettestfixture.h"

namespace {

// The tests look up one Protocol by name, let it make an address, fill that address through
// ResolveHost and ResolveService, and read the result back. SetUp and TearDown own the address, so
// a test body frees just what it made itself. Inet() views the same memory as a sockaddr_in, whose
// port and host are in network byte order. Results are compared as exact codes: 0 for success, and
// for most refusals a negative number that tells a bad argument from an unknown host, service or
// protocol.
class ProtocolTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    tcp_ = Protocol::Find("tcp");
    ASSERT_NE(tcp_, nullptr);
    ASSERT_EQ(tcp_->MakeAddress(&address_), 0);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when an assertion ended SetUp early, so the address may still
    // be null here. It is freed before the base class tears its part down.
    if (address_ != nullptr) tcp_->FreeAddress(&address_);
    NetTest::TearDown();
  }
  // The cast relies on the protocol being TCP over IPv4, whose address is a sockaddr_in.
  const sockaddr_in* Inet() const { return static_cast<const sockaddr_in*>(address_); }

  Protocol* tcp_ = nullptr;
  void* address_ = nullptr;
};

TEST_F(ProtocolTest, RegistryHoldsTcpOnly) {
  EXPECT_EQ(Protocol::Find("TCP"), tcp_);
  EXPECT_EQ(Protocol::Find("Tcp"), tcp_);
  EXPECT_EQ(Protocol::Find(nullptr), nullptr);
  EXPECT_EQ(Protocol::Find("udp"), nullptr);
  // Starting at -1 shows that Get really stored the count of 1; the calls below pass null, so the
  // count is optional.
  int count = -1;
  EXPECT_EQ(Protocol::Get(0, &count), tcp_);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Protocol::Get(1, nullptr), nullptr);  // the terminator
  EXPECT_EQ(Protocol::Get(2, nullptr), nullptr);
  EXPECT_EQ(Protocol::Get(-1, nullptr), nullptr);

  EXPECT_EQ(tcp_->Family(), 2);
  EXPECT_EQ(tcp_->ProtocolNumber(), 0);
  EXPECT_EQ(tcp_->AddressSize(), 16);
  EXPECT_EQ(tcp_->SocketType(), 1);
  EXPECT_EQ(tcp_->BlockSize(), 1400);
  EXPECT_STREQ(tcp_->Name(), "tcp");
  EXPECT_STREQ(tcp_->Device(), "/dev/tcp");
  EXPECT_EQ(tcp_->UnderstandsOption(6, 1), 1);
  EXPECT_EQ(tcp_->UnderstandsOption(6, 8), 1);
  EXPECT_EQ(tcp_->UnderstandsOption(0xffff, 1), 0);
  EXPECT_EQ(tcp_->HasAdvertising(), 0);
  // The 5 must be gone afterwards: a refused advertisement still clears the handle.
  int32_t handle = 5;
  EXPECT_EQ(tcp_->AdvertiseService("x", "y", address_, &handle), -2531);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(tcp_->ShutdownService(0), -2531);
  EXPECT_EQ(tcp_->QueryService("x", address_), -2531);
}

TEST_F(ProtocolTest, ServicesResolveByTheirRules) {
  netport::SilenceNameServices(true);
  // A leading underscore adds one to the port, for names as for numbers: "_6001" and "_zarn" both
  // give 6002. Numbers follow the C prefixes, so "0x10" is 16 and "010" is 8. The highest port
  // accepted is 65534, which is why "_65534", one above it, is refused. An empty service is valid
  // and gives port 0, but an underscore with nothing resolvable behind it is not.
  struct Case { const char* service; int result; int port; } cases[] = {
      {"_6001", 0, 6002}, {"6001", 0, 6001},  {"0x10", 0, 16},      {"010", 0, 8},
      {"zarn", 0, 6001},  {"ZARN", 0, 6001},  {"_zarn", 0, 6002},   {"_Zarn", 0, 6002},
      {"talm", 0, 6066},  {"TALM", 0, 6066},  {"", 0, 0},           {"0", 0, 0},
      {"65534", 0, 65534}, {"_65534", -2513, 0}, {"65535", -2513, 0}, {"nosuch", -2513, 0},
      {"_", -2513, 0},    {"_x", -2513, 0},   {"70000", -2513, 0},  {"99999999999999999999", -2513, 0},
  };
  for (const Case& c : cases) {
    // Starting over for each case keeps the port of an earlier one from passing for the result of
    // the next.
    tcp_->InitializeAddress(address_);
    EXPECT_EQ(tcp_->ResolveService(c.service, address_), c.result) << c.service;
    if (c.result == 0) {
      EXPECT_EQ(ntohs(Inet()->sin_port), c.port) << c.service;
      EXPECT_EQ(Inet()->sin_family, AF_INET);
    }
  }
  // Null is a bad argument (-2530), unlike the empty text above, which resolves.
  EXPECT_EQ(tcp_->ResolveService(nullptr, address_), -2530);
}

TEST_F(ProtocolTest, ServicesDatabaseComesFirst) {
  uint16_t port = 0;
  // The name services stay on here, since the database itself is the subject. The port comes back
  // in host order, hence the ntohs on the other side of the comparison.
  if (!netport::ServicePort("ssh", "tcp", &port)) GTEST_SKIP() << "no services database";
  ASSERT_EQ(tcp_->ResolveService("ssh", address_), 0);
  EXPECT_EQ(ntohs(Inet()->sin_port), port);
}

TEST_F(ProtocolTest, HostsResolveByTheirRules) {
  netport::SilenceNameServices(true);
  struct Case { const char* host; int result; const char* address; } cases[] = {
      {"LocalHost", 0, "127.0.0.1"},         {"localhost", 0, "127.0.0.1"},
      {" 10 . 0 . 0 . 1 ", 0, "10.0.0.1"},   {"192.168.1.255", 0, "192.168.1.255"},
      {"127.0.0.1", 0, "127.0.0.1"},         {"0.0.0.0", -2512, nullptr},
      {"256.1.1.1", -2512, nullptr},         {"1.2.3", -2512, nullptr},
      {"1.2.3.4.5", -2512, nullptr},         {"no.such.host.invalid", -2512, nullptr},
      {"", -2512, nullptr},
  };
  for (const Case& c : cases) {
    tcp_->InitializeAddress(address_);
    EXPECT_EQ(tcp_->ResolveHost(c.host, address_), c.result) << c.host;
    if (c.result == 0) {
      char text[32];
      // The system formats the address, so this check does not depend on the protocol's own
      // HostToText.
      inet_ntop(AF_INET, &Inet()->sin_addr, text, sizeof text);
      EXPECT_STREQ(text, c.address) << c.host;
    }
  }
  EXPECT_EQ(tcp_->ResolveHost(nullptr, address_), -2530);
}

TEST_F(ProtocolTest, TheResolverIsAskedForNames) {
  ASSERT_EQ(tcp_->ResolveHost("localhost", address_), 0);
  EXPECT_EQ(Inet()->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST_F(ProtocolTest, TextsOfAnAddress) {
  netport::SilenceNameServices(true);
  ASSERT_EQ(tcp_->ResolveHost("10.1.2.3", address_), 0);
  ASSERT_EQ(tcp_->ResolveService("6001", address_), 0);
  char text[64];
  EXPECT_EQ(tcp_->HostToText(address_, text, sizeof text), 0);
  EXPECT_STREQ(text, "10.1.2.3");
  EXPECT_EQ(tcp_->HostToText(address_, text, 8), -2530);  // 8 characters and the terminator do not fit
  EXPECT_EQ(tcp_->HostToText(address_, text, 9), 0);
  EXPECT_EQ(tcp_->ServiceToText(address_, text, sizeof text), 0);
  EXPECT_STREQ(text, "6001");
  // "6001" takes four characters and a terminator, so 4 bytes are one too few.
  EXPECT_EQ(tcp_->ServiceToText(address_, text, 4), -2530);
  EXPECT_EQ(tcp_->PortToText(address_, text, 6), 0);
  EXPECT_STREQ(text, "6001");
  // PortToText asks for 6 bytes, the room for five digits and a terminator, whatever the port: 5
  // would hold "6001" and are refused nevertheless.
  EXPECT_EQ(tcp_->PortToText(address_, text, 5), -2530);
  EXPECT_EQ(tcp_->PortToText(nullptr, text, 6), -2530);
  EXPECT_EQ(tcp_->PortToText(address_, nullptr, 6), -2530);
}

TEST_F(ProtocolTest, NamingAPartner) {
  netport::SilenceNameServices(true);
  ASSERT_EQ(tcp_->ResolveHost("10.1.2.3", address_), 0);
  ASSERT_EQ(tcp_->ResolveService("6001", address_), 0);
  // The parts are 4, 8 and 3 characters long, 15 together; the two separators and the terminator
  // bring the need to 18. The name itself has 17 characters, so a buffer of 17 is refused and one
  // of 18 is enough.
  const std::string name = "6001@10.1.2.3/tcp";
  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  // The three lengths plus 3 are needed; one byte less leaves the buffer as it was.
  EXPECT_EQ(tcp_->NamePartner(address_, buffer, static_cast<int>(name.size())), 1);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(tcp_->NamePartner(address_, buffer, static_cast<int>(name.size()) + 1), 0);
  EXPECT_EQ(std::string(buffer), name);
}

TEST_F(ProtocolTest, AddressesCompareByPortOnly) {
  void* other = nullptr;
  ASSERT_EQ(tcp_->MakeAddress(&other), 0);
  // The hosts differ on purpose: with port 6001 on both sides the addresses still count as equal,
  // and changing one port to 6002 is what parts them.
  tcp_->ResolveHost("10.0.0.1", address_);
  tcp_->ResolveHost("10.0.0.2", other);
  tcp_->ResolveService("6001", address_);
  tcp_->ResolveService("6001", other);
  EXPECT_EQ(tcp_->IsEqual(address_, other), 1);
  tcp_->ResolveService("6002", other);
  EXPECT_EQ(tcp_->IsEqual(address_, other), 0);
  EXPECT_EQ(tcp_->FreeAddress(&other), 0);
  EXPECT_EQ(other, nullptr);
  // The first call set the pointer to null, so a repeated free is refused instead of releasing the
  // memory twice.
  EXPECT_EQ(tcp_->FreeAddress(&other), -2530);
  EXPECT_EQ(tcp_->FreeAddress(nullptr), -2530);
  EXPECT_EQ(tcp_->MakeAddress(nullptr), -2530);
}

TEST_F(ProtocolTest, CommunicationResolvesWithAProtocolName) {
  netport::SilenceNameServices(true);
  void* address = nullptr;
  Protocol* protocol = nullptr;
  ASSERT_EQ(Communication::Resolve("127.0.0.1", "zarn", "TCP", &address, &protocol), 0);
  // The upper-case name leads to the same registry object that Find gave the fixture. The address
  // now belongs to the caller, who frees it through the returned protocol.
  EXPECT_EQ(protocol, tcp_);
  EXPECT_EQ(ntohs(static_cast<sockaddr_in*>(address)->sin_port), 6001);
  EXPECT_EQ(protocol->FreeAddress(&address), 0);

  // Each case has one bad part, in turn the protocol, the host and the service, so that each code
  // can be tied to its cause.
  struct Case { const char* host; const char* service; const char* protocol; int result; } failures[] = {
      {"127.0.0.1", "zarn", "udp", -2522}, {"0.0.0.0", "zarn", "tcp", -2512}, {"127.0.0.1", "nosuch", "tcp", -2513}};
  for (const Case& c : failures) {
    address = nullptr;
    protocol = nullptr;
    EXPECT_EQ(Communication::Resolve(c.host, c.service, c.protocol, &address, &protocol), c.result) << c.host;
    EXPECT_EQ(address, nullptr);  // freed again (AddressSanitizer sees a leak otherwise)
  }
}

}  // namespace
