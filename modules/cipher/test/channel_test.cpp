// The secure channels: the factories' kinds, the XOR identification check
// and keys, the settings' defaults, and the TLS key service end to end on
// loopback with certificates made here by the openssl command (keys handed
// over, traffic enciphered both ways, wrong trust and wrong host refused),
// plus the key service's listening failure and the expiry of unused keys.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "freeport.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrchannel.h"
#include "zrcipher.h"
#include "zrconfig.h"
#include "zrencbuffer.h"
#include "zrinit.h"
#include "zrparset.h"

namespace {

using Bytes = std::vector<unsigned char>;

// `input` borrows the bytes of `data`, which is this call's own copy, so work done in place
// appears in `data` and the caller's vector stays as it was. `output` starts as the input, which
// covers a cipher that returns an error without setting it. A separate output belongs to this
// function, which copies and then deletes it.
Bytes Crypt(ZrSecurity& side, bool encrypt, Bytes data, int& result) {
  ZrEncryptionBuffer input(data.data(), static_cast<uint32_t>(data.size()), 0, ZrRawBufferBorrow);
  ZrEncryptionBuffer* output = &input;
  result = encrypt ? side.Encrypt(&input, output, 2) : side.Decrypt(&input, output, 2);
  if (result != 0 || output == &input) return data;
  auto* start = static_cast<unsigned char*>(output->GetBuf());
  // The end is the start of the reserve part plus the reserve's length, so both parts are copied:
  // a reserve of 4 bytes at offset 10 gives 14 bytes.
  Bytes out(start, start + (static_cast<unsigned char*>(output->GetReserveBuf()) - start) + output->GetReserveLen());
  delete output;
  return out;
}

// Text one side enciphers differs from the clear text and the other side
// deciphers it back, in both directions.
void ExpectChannel(ZrSecurity& client, ZrSecurity& server) {
  const std::string text = "objects stored through the channel, 41 bytes";
  const Bytes clear(text.begin(), text.end());
  // Both directions use the same two objects, so the second pass also shows that enciphering one
  // way leaves the other way working.
  for (int direction = 0; direction < 2; ++direction) {
    ZrSecurity& from = direction == 0 ? client : server;
    ZrSecurity& to = direction == 0 ? server : client;
    int result = 0;
    const Bytes wire = Crypt(from, true, clear, result);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(result, 0);
    EXPECT_NE(wire, clear);
    EXPECT_EQ(Crypt(to, false, wire, result), clear);
    EXPECT_EQ(result, 0);
  }
}

// Starts the process root on a configuration file with `text`.
void StartWith(const TempDir& dir, const std::string& text) {
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before InitZARN runs.
  std::ofstream(dir / "zrtest.cfg") << text;
  // The environment and the process root are shared by the whole process, so the tests that come
  // through here begin with IN_OWN_PROCESS.
  setenv("ZRINIFILE", (dir / "zrtest.cfg").c_str(), 1);
  ASSERT_EQ(InitZARN(ZrSingleTransaction, "app", 0), 1);
}

// A self-signed certificate for 127.0.0.1 and localhost, key beside it.
void MakeCertificate(const std::string& certificate, const std::string& key) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
      key + "' -out '" + certificate + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// Waits (bounded) until something accepts on the port.
bool Listening(int port) {
  // 500 tries with pauses of 10 ms give about five seconds. Each try takes a new socket, because
  // one whose connect failed cannot portably be used again. The successful try is a real
  // connection that closes without sending a TLS byte, so the service must go on after such a
  // peer.
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

ZrParameterSet Parameters(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  ZrParameterSet set(4);
  for (const auto& pair : pairs) set.Set(ZrString(pair.first), ZrString(pair.second));
  return set;
}

// Time in seconds that moves only when a test adds to it, so expiry is checked without waiting.
int64_t testNow = 1000;
int64_t TestClock() { return testNow; }

}  // namespace

TEST(ChannelFactories, KindsSidesAndClientParameters) {
  // Starts at 1 so that the first check for 0 proves the factory wrote it. The loop over refused
  // kinds sets 0 beforehand for the same reason.
  int err = 1;
  for (const char* kind : {"", "COMM-XOR"}) {
    ZrClientSecurity* client = ClientSecurityFactory(ZrString(kind), nullptr, err);
    EXPECT_NE(dynamic_cast<ZrXorClientSecurity*>(client), nullptr);
    EXPECT_EQ(err, 0);
    ZrServerSecurity* server = ServerSecurityFactory(ZrString(kind), nullptr, err);
    EXPECT_NE(dynamic_cast<ZrXorServerSecurity*>(server), nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(server->GetFlags() & 2, 2u);
    EXPECT_FALSE(client->IsKeyedOverTls());
    client->Release(nullptr);
    server->Release(nullptr);
  }
  // Kinds are matched whole and with their case: "comm-xor" and "XOR" are refused although
  // "COMM-XOR" is known.
  for (const char* kind : {"COMM-SSL", "comm-xor", "XOR"}) {
    err = 0;
    EXPECT_EQ(ClientSecurityFactory(ZrString(kind), nullptr, err), nullptr);
    EXPECT_EQ(err, -2999);
    err = 0;
    EXPECT_EQ(ServerSecurityFactory(ZrString(kind), nullptr, err), nullptr);
    EXPECT_EQ(err, -2999);
  }
  // The cipher's result reaches the client's error output; an unknown
  // cipher type leaves no cipher, whose Encrypt answers -2633.
  ZrParameterSet badType = Parameters({{"type", "ROT13"}});
  // An object and an error come back together here, so a non-null pointer alone does not mean that
  // the factory succeeded.
  ZrClientSecurity* noCipher = ClientSecurityFactory(ZrString("COMM-SSL-BF"), &badType, err);
  ASSERT_NE(noCipher, nullptr);
  EXPECT_EQ(err, -2999);
  int result = 0;
  Crypt(*noCipher, true, Bytes{1, 2, 3}, result);
  EXPECT_EQ(result, -2633);
  noCipher->Release(nullptr);

  struct Case {
    const char* certificate;
    const char* port;
    bool uses;
    uint16_t expected;
  } cases[] = {{"true", "7001", true, 7001}, {"TRUE", nullptr, false, 6061}, {"yes", "0", false, 0}};
  // Of the three spellings only the exact "true" turns the certificate on. A missing port gives
  // the default 6061, while a port of "0" is kept as 0 and not replaced by the default.
  for (const Case& c : cases) {
    ZrParameterSet set(4);
    set.Set(ZrString("certificate"), ZrString(c.certificate));
    if (c.port != nullptr) set.Set(ZrString("port"), ZrString(c.port));
    auto* client = dynamic_cast<ZrSSLClientSecurity*>(ClientSecurityFactory(ZrString("COMM-SSL-BF"), &set, err));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(client->UsesCertificate(), c.uses) << c.certificate;
    EXPECT_EQ(client->GetPort(), c.expected);
    client->Release(nullptr);
  }
}

TEST(XorChannel, IdentificationMustMatchAndKeysAgree) {
  IN_OWN_PROCESS();
  TempDir dir;
  // All letters are equal, so a shorter run of them is a prefix of the right value. A check that
  // compared only the common length would accept the wrong lengths tried below.
  const std::string identification(63, 'i');
  // The server's own section and db1 agree on both values. db2 has the same identification but
  // another channel key, so it differs from the server in nothing but the enciphering.
  StartWith(dir, "[servers\\zrserver]\nuseSecurity = x\n[servers\\zrserver\\securities\\x]\nidentification = " +
                     identification + "\nchannelKey = configuredKey\n[servers\\db1]\nuseSecurity = x\n" +
                     "[servers\\db1\\securities\\x]\nidentification = " + identification +
                     "\nchannelKey = configuredKey\n[servers\\db2]\nuseSecurity = y\n" +
                     "[servers\\db2\\securities\\y]\nidentification = " + identification +
                     "\nchannelKey = anotherKey\n");
  int err = 0;
  ZrClientSecurity* client = ClientSecurityFactory(ZrString("COMM-XOR"), nullptr, err);
  ZrServerSecurity* server = ServerSecurityFactory(ZrString("COMM-XOR"), nullptr, err);
  ZrEncryptionKey sent;
  ASSERT_EQ(client->Handshake(ZrString("db1"), sent), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(sent.GetBuffer()), sent.GetLength()), identification);
  // These are 62, 64 and 0 letters: one too short, one too long and empty.
  for (size_t length : {identification.size() - 1, identification.size() + 1, size_t(0)}) {
    const std::string wrong(length, 'i');
    ZrEncryptionKey other(wrong.data(), static_cast<uint32_t>(wrong.size()));
    EXPECT_EQ(server->Handshake(&other), -2641) << length;
  }
  EXPECT_EQ(server->Handshake(nullptr), -2641);
  // The same server object accepts the right identification after four refusals, so a refusal must
  // not leave it unusable.
  ASSERT_EQ(server->Handshake(&sent), 0);
  ExpectChannel(*client, *server);

  // A client whose channel key differs cannot read the server's traffic.
  ZrClientSecurity* stranger = ClientSecurityFactory(ZrString("COMM-XOR"), nullptr, err);
  ZrEncryptionKey strangerSent;
  ASSERT_EQ(stranger->Handshake(ZrString("db2"), strangerSent), 0);
  int result = 0;
  const Bytes clear{'s', 'e', 'c', 'r', 'e', 't'};
  // The inner call runs first: the server enciphers, then the stranger deciphers with its own key.
  // Both calls write `result`, and the test judges the bytes alone.
  EXPECT_NE(Crypt(*stranger, false, Crypt(*server, true, clear, result), result), clear);
  stranger->Release(nullptr);
  client->Release(nullptr);
  server->Release(nullptr);
}

TEST(XorChannel, BuiltInDefaultsConnect) {
  IN_OWN_PROCESS();
  TempDir dir;
  StartWith(dir, "[servers\\db1]\ntimeOut = 1\n");
  // The file has neither useSecurity nor a section for zrserver, so client and server must arrive
  // at the same built-in values or the handshake below fails. Only the lengths of the defaults are
  // fixed here, not their contents.
  const ZrChannelSettings settings = ZrReadChannelSettings(ZrBase::ZARN()->GetConfig(), ZrString("db1"));
  EXPECT_EQ(settings.identification.size(), 63u);
  EXPECT_EQ(settings.channelKey.size(), 127u);
  int err = 0;
  ZrClientSecurity* client = ClientSecurityFactory(ZrString(""), nullptr, err);
  ZrServerSecurity* server = ServerSecurityFactory(ZrString(""), nullptr, err);
  ZrEncryptionKey sent;
  ASSERT_EQ(client->Handshake(ZrString("db1"), sent), 0);
  ASSERT_EQ(server->Handshake(&sent), 0);
  ExpectChannel(*client, *server);
  client->Release(nullptr);
  server->Release(nullptr);
}

TEST(ChannelSettings, DefaultsWithoutUseSecurity) {
  IN_OWN_PROCESS();
  TempDir dir;
  StartWith(dir, "[servers\\zrserver]\ntimeOut = 1\n[servers\\zrserver\\securities\\tls]\nport = 7000\n");
  ZrConfig* config = ZrBase::ZARN()->GetConfig();
  // The tls section with port 7000 exists, but no useSecurity selects it; the 6061 expected below
  // shows that its port was not taken.
  const ZrChannelSettings settings = ZrReadChannelSettings(config, ZrString("zrserver"));
  EXPECT_EQ(settings.security, "");
  EXPECT_EQ(settings.port, 6061);
  // "./ssl.pem" beside the configuration file.
  EXPECT_EQ(settings.certificateFile, dir / "ssl.pem");
  // One default file serves as certificate, private key and trusted certificates.
  EXPECT_EQ(settings.privateKeyFile, dir / "ssl.pem");
  EXPECT_EQ(settings.trustedCertificates, dir / "ssl.pem");
}

namespace {

// A server process whose key service listens on `port` with a certificate
// for 127.0.0.1; clients of "127.0.0.1" and "127.0.0.2" trust it, clients of
// "localhost" trust another one.
void StartTlsServer(const TempDir& dir, int port) {
  // The files must exist before a server object is made, because the key service loads them during
  // its set-up and does not come into being without them.
  MakeCertificate(dir / "server.pem", dir / "server.key");
  MakeCertificate(dir / "other.pem", dir / "other.key");
  // Starts in the middle of a section name: each use puts "[servers\\" and a server name before
  // it. It ends after the port line, so the text that follows still belongs to the same section.
  const std::string section = "\\securities\\tls]\nport = " + std::to_string(port) + "\n";
  // The certificate is named relative to the configuration file and the key by its full path, so
  // both forms are used.
  StartWith(dir, "[servers\\zrserver]\nuseSecurity = tls\n[servers\\zrserver" + section +
                     "certificateFile = server.pem\nprivateKeyFile = " + (dir / "server.key") +
                     "\n[servers\\127.0.0.1]\nuseSecurity = tls\n[servers\\127.0.0.1" + section +
                     "trustedCertificates = server.pem\n[servers\\localhost]\nuseSecurity = tls\n"
                     "[servers\\localhost" + section + "trustedCertificates = other.pem\n"
                     "[servers\\127.0.0.2]\nuseSecurity = tls\n[servers\\127.0.0.2" + section +
                     "trustedCertificates = server.pem\n");
}

// Relays one connection from a port of its own to `target`, keeping every
// byte that passes in either direction.
class Relay {
 public:
  // The socket listens before the constructor returns, so a client may connect to Port() at once
  // and waits in the backlog until Run accepts it. The thread starts last, when the members it
  // reads are set.
  explicit Relay(int target) : target_(target) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    // Joined before the close, because Run still uses the listener. Run waits in accept without a
    // time limit, so one connection must be made to each relay, or this join does not return.
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  int Port() const { return port_; }
  // Waits for the relayed connection to end.
  const std::string& Wire() {
    // wire_ has no lock; it may be read here because the thread that fills it has ended. The
    // joinable test allows further calls and the later destructor.
    if (thread_.joinable()) thread_.join();
    return wire_;
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
  }
  // Copies in both directions on a single thread until one end closes or fails, or both are silent
  // for five seconds. Both sockets are then closed, so that neither peer is left waiting for the
  // other.
  void Run() {
    const int client = accept(listener_, nullptr, nullptr);
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(target_);
    if (client >= 0 && connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      char buffer[4096];
      bool open = true;
      while (open && poll(ends, 2, 5000) > 0) {
        for (int side = 0; side < 2 && open; ++side) {
          // A hang-up or an error also makes revents non-zero, without being asked for; the read
          // then takes what is left or ends the loop.
          if (ends[side].revents == 0) continue;
          const ssize_t got = read(ends[side].fd, buffer, sizeof buffer);
          // 1 - side is the opposite end. A short write ends the relay too, because the rest of
          // the bytes would be missing from the stream.
          if (got <= 0 || write(ends[1 - side].fd, buffer, static_cast<size_t>(got)) != got) open = false;
          // Kept even if passing it on failed, because these bytes did cross the first connection.
          if (got > 0) wire_.append(buffer, static_cast<size_t>(got));
        }
      }
    }
    if (client >= 0) close(client);
    close(server);
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::string wire_;
  std::thread thread_;
};

// The server channel's cipher, which lets `rival` run as the channel is
// keyed: a second connection's handshake that comes in while the first one
// is still at it.
class RivalCipher : public ZrEncryption {
 public:
  RivalCipher(ZrEncryption* inner, std::function<void()> rival) : inner_(inner), rival_(std::move(rival)) {}
  int Release(ZrEncryptionBufferInterface* buffer) override {
    if (buffer != nullptr) return inner_->Release(buffer);
    inner_->Release(nullptr);
    delete this;
    return 0;
  }
  int SetKey(ZrEncryptionKeyInterface* key) override {
    if (rival_) std::exchange(rival_, nullptr)();
    return inner_->SetKey(key);
  }
  int Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties) override {
    return inner_->Encrypt(input, output, properties);
  }
  int Decrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties) override {
    return inner_->Decrypt(input, output, properties);
  }

 private:
  ZrEncryption* inner_;
  std::function<void()> rival_;
};

class RivalledServer : public ZrSSLServerSecurity {
 public:
  explicit RivalledServer(std::function<void()> rival) : ZrSSLServerSecurity(nullptr) {
    encryption_ = new RivalCipher(encryption_, std::move(rival));
  }
};

}  // namespace

TEST(SslChannel, KeysHandedOverTlsAndPeersVerified) {
  IN_OWN_PROCESS();
  TempDir dir;
  const HeldPort held(true);
  const int port = held.Port();
  ASSERT_NE(port, 0);
  StartTlsServer(dir, port);
  const std::string portText = std::to_string(port);
  ZrParameterSet clientParameters = Parameters({{"port", portText.c_str()}});
  int err = 0;
  ZrServerSecurity* server = ServerSecurityFactory(ZrString("COMM-SSL-BF"), nullptr, err);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(err, 0);
  ASSERT_NE(ZrSSLThread::Process(), nullptr);
  ASSERT_TRUE(Listening(port));

  ZrClientSecurity* client = ClientSecurityFactory(ZrString("COMM-SSL-BF"), &clientParameters, err);
  ZrEncryptionKey id;
  ASSERT_EQ(client->Handshake(ZrString("127.0.0.1"), id), 0);
  EXPECT_EQ(id.GetLength(), 4u);
  EXPECT_TRUE(client->IsKeyedOverTls());
  ASSERT_EQ(server->Handshake(&id), 0);
  EXPECT_TRUE(server->IsKeyedOverTls());
  ExpectChannel(*client, *server);

  // The identification serves one handshake only.
  ZrServerSecurity* again = ServerSecurityFactory(ZrString("COMM-SSL-BF"), nullptr, err);
  EXPECT_EQ(again->Handshake(&id), -2026);
  EXPECT_FALSE(again->IsKeyedOverTls());
  EXPECT_EQ(again->Handshake(nullptr), -1);
  ZrEncryptionKey shortId("abc", 3);
  EXPECT_EQ(again->Handshake(&shortId), -2026);
  // Nor is it shared by two connections that hand it over at once (one of
  // them replaying what it overheard): only one is keyed.
  ZrEncryptionKey shared;
  ASSERT_EQ(client->Handshake(ZrString("127.0.0.1"), shared), 0);
  int rivalResult = 1;
  ZrServerSecurity* first = new RivalledServer([&] { rivalResult = again->Handshake(&shared); });
  EXPECT_EQ(first->Handshake(&shared), 0);
  EXPECT_TRUE(first->IsKeyedOverTls());
  ExpectChannel(*client, *first);
  EXPECT_EQ(rivalResult, -2026);
  EXPECT_FALSE(again->IsKeyedOverTls());
  first->Release(nullptr);

  // A client trusting another certificate, and one whose server name the
  // certificate does not carry, are refused before any identification.
  for (const char* name : {"localhost", "127.0.0.2"}) {
    ZrClientSecurity* refused = ClientSecurityFactory(ZrString("COMM-SSL-BF"), &clientParameters, err);
    ZrEncryptionKey none;
    EXPECT_EQ(refused->Handshake(ZrString(name), none), -2636) << name;
    EXPECT_EQ(none.GetLength(), 0u);
    EXPECT_FALSE(refused->IsKeyedOverTls());
    refused->Release(nullptr);
  }
  // A client certificate that cannot be loaded.
  ZrParameterSet withCertificate = Parameters({{"port", portText.c_str()}, {"certificate", "true"}});
  ZrClientSecurity* noFiles = ClientSecurityFactory(ZrString("COMM-SSL-BF"), &withCertificate, err);
  ZrEncryptionKey none;
  EXPECT_EQ(noFiles->Handshake(ZrString("127.0.0.1"), none), -2640);
  noFiles->Release(nullptr);
  // Nobody listening.
  const HeldPort dead(false);
  ASSERT_NE(dead.Port(), 0);
  ZrParameterSet deadPort = Parameters({{"port", std::to_string(dead.Port()).c_str()}});
  ZrClientSecurity* unreachable = ClientSecurityFactory(ZrString("COMM-SSL-BF"), &deadPort, err);
  EXPECT_EQ(unreachable->Handshake(ZrString("127.0.0.1"), none), -2636);
  unreachable->Release(nullptr);

  again->Release(nullptr);
  client->Release(nullptr);
  server->Release(nullptr);
}

namespace {

// The test's end of a connection the key service still serves, or has yet
// to accept, as the process ends.
int servedAtExit = -1;

// Runs at exit after every step registered later, the key service's own
// included: by then the service has ended, and the connection is cut
// (nothing waits for that here). A failure ends the process with status 3.
void ExpectTheKeyServiceEnded() {
  const char* failure = nullptr;
  ZrSSLThread* service = ZrSSLThread::Process();
  if (service == nullptr || service->state != ZrThread::kFinished) failure = "the key service still runs at exit\n";
  // What the service said (an alert), then its end, are there already.
  char piece[256];
  ssize_t got = 1;
  while (failure == nullptr && (got = recv(servedAtExit, piece, sizeof piece, MSG_DONTWAIT)) > 0) {
  }
  if (failure == nullptr && got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    failure = "the connection the key service served is not cut at exit\n";
  if (failure == nullptr) return;
  if (write(2, failure, std::strlen(failure)) < 0) {
    // Nowhere to say it.
  }
  _exit(3);
}

}  // namespace

// The key service ends at exit, before OpenSSL's exit cleanup frees the
// state its handshakes use, and a connection it serves or has yet to accept
// is cut rather than served on while the process tears down.
TEST(SslChannel, KeyServiceEndsAtExitBeforeOpenSslCleansUp) {
  IN_OWN_PROCESS();
  TempDir dir;
  const HeldPort held(true);
  const int port = held.Port();
  ASSERT_NE(port, 0);
  StartTlsServer(dir, port);
  std::atexit(ExpectTheKeyServiceEnded);
  int err = 0;
  ZrServerSecurity* server = ServerSecurityFactory(ZrString("COMM-SSL-BF"), nullptr, err);
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(Listening(port));
  // A client that completes a TLS 1.2 handshake (the service's Finished
  // comes last) and asks for nothing: the service waits on it for its
  // request when the process ends.
  servedAtExit = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(connect(servedAtExit, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  SSL* ssl = SSL_new(context);
  ASSERT_NE(ssl, nullptr);
  SSL_set_fd(ssl, servedAtExit);
  EXPECT_EQ(SSL_connect(ssl), 1);
  SSL_free(ssl);
  SSL_CTX_free(context);
  server->Release(nullptr);
}

namespace {

// A peer on a loopback port of its own that never answers: it listens and
// accepts nobody, accepts and keeps still, or completes TLS with the given
// certificate and then keeps still. It ends when the client closes, or at
// its destruction.
class SilentPeer {
 public:
  enum Kind { kListens, kAccepts, kCompletesTls };
  SilentPeer(Kind kind, const std::string& certificate, const std::string& key) : kind_(kind) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (kind_ == kCompletesTls) {
      context_ = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate_file(context_, certificate.c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM);
    }
    if (kind_ != kListens) thread_ = std::thread([this] { Run(); });
  }
  ~SilentPeer() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    close(listener_);
    if (context_ != nullptr) SSL_CTX_free(context_);
  }
  int Port() const { return port_; }

 private:
  void Run() {
    pollfd waiting = {listener_, POLLIN, 0};
    while (!done_ && poll(&waiting, 1, 100) == 0) {
    }
    if (done_) return;
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    SSL* ssl = nullptr;
    if (kind_ == kCompletesTls) {
      ssl = SSL_new(context_);
      SSL_set_fd(ssl, client);
      SSL_accept(ssl);
    }
    // Reads nothing: waits until the client has closed its end (or the
    // test ends), without a byte in answer.
    pollfd end = {client, POLLRDHUP, 0};
    while (!done_ && poll(&end, 1, 100) == 0) {
    }
    if (ssl != nullptr) SSL_free(ssl);
    close(client);
  }

  Kind kind_;
  int listener_ = -1;
  int port_ = 0;
  SSL_CTX* context_ = nullptr;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

// A key service that never answers ends the client's handshake once the
// time limit of its connection has passed for a connect, a read or a write:
// -2636 while the TLS handshake waits, -2637 when the session exchange does.
TEST(SslChannel, AKeyServiceThatNeverAnswersEndsTheHandshakeAtTheTimeLimit) {
  IN_OWN_PROCESS();
  TempDir dir;
  const HeldPort held(true);
  ASSERT_NE(held.Port(), 0);
  StartTlsServer(dir, held.Port());
  struct Case {
    const char* what;
    SilentPeer::Kind kind;
    int expected;
  };
  const Case cases[] = {
      {"listens and accepts nobody", SilentPeer::kListens, -2636},
      {"accepts and says nothing", SilentPeer::kAccepts, -2636},
      {"completes TLS and says nothing", SilentPeer::kCompletesTls, -2637},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SilentPeer peer(c.kind, dir / "server.pem", dir / "server.key");
    const std::string port = std::to_string(peer.Port());
    ZrParameterSet parameters = Parameters({{"port", port.c_str()}});
    int err = 0;
    ZrClientSecurity* client = ClientSecurityFactory(ZrString("COMM-SSL-BF"), &parameters, err);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->GetTimeLimit(), -1);
    client->SetTimeLimit(1);
    ZrEncryptionKey none;
    EXPECT_EQ(client->Handshake(ZrString("127.0.0.1"), none), c.expected);
    EXPECT_EQ(none.GetLength(), 0u);
    EXPECT_FALSE(client->IsKeyedOverTls());
    client->Release(nullptr);
  }
}

TEST(SslChannel, ServerWithoutKeyServiceOrFiles) {
  IN_OWN_PROCESS();
  TempDir dir;
  StartWith(dir, "[servers\\zrserver]\nuseSecurity = tls\n[servers\\zrserver\\securities\\tls]\n"
                 "certificateFile = missing.pem\n");
  int err = 1;
  ZrServerSecurity* server = ServerSecurityFactory(ZrString("COMM-SSL-BF"), nullptr, err);
  // A missing certificate file does not stop the factory, which still gives an object and error 0.
  // The failure shows only in Process() and in the handshake below.
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(ZrSSLThread::Process(), nullptr);  // the set-up failed: no service
  ZrEncryptionKey id("abcd", 4);
  EXPECT_EQ(server->Handshake(&id), -1);
  server->Release(nullptr);
  ZrSSLThread service(1);
  // Asks the set-up directly for its error code, which the factory above did not pass on. Start is
  // not called on this service.
  EXPECT_EQ(service.SetUpContext(dir / "missing.pem", dir / "missing.pem"), -2640);
}

TEST(KeyService, PortTakenAnswersNoListen) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The test's socket holds the port on all addresses and listens, so the service cannot listen on
  // the same port.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  {
    // The inner block destroys the service while `fd` still holds the port; closing `fd` earlier
    // could let the service have it after all.
    ZrSSLThread service(ntohs(address.sin_port));
    ASSERT_EQ(service.Start(nullptr), 0);
    // Start answers 0 although the port is taken, so the failure has to be awaited in the status,
    // for about five seconds at most.
    for (int attempt = 0; attempt < 500 && service.GetStatus() == 0; ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(service.GetStatus(), -2638);
    ZrEncryptionKey id("abcd", 4), key;
    // The listening failure is reported in place of the -2026 that an unknown identification gets
    // from a working service.
    EXPECT_EQ(service.GetSessionKey(id, key), -2638);
  }
  close(fd);
}

TEST(KeyService, UnusedKeysExpire) {
  ZrSSLThread service(1);
  // Set before the first session, so that the age of each key is measured with testNow from the
  // beginning.
  service.SetClock(TestClock);
  ZrEncryptionKey first, firstKey, second, secondKey, found;
  ASSERT_EQ(service.NewSession(first, firstKey), 0);
  EXPECT_EQ(first.GetLength(), 4u);
  EXPECT_EQ(firstKey.GetLength(), 32u);
  // At 1059 the first key is 59 seconds old and is still found. At 1060 it is 60 seconds old and
  // gone, while the second is 1 second old. The look-up at 1059 therefore did not renew the first
  // key.
  testNow += 59;
  ASSERT_EQ(service.NewSession(second, secondKey), 0);
  ASSERT_EQ(service.GetSessionKey(first, found), 0);
  EXPECT_EQ(found.Compare(firstKey), 0);
  testNow += 1;  // the first is 60 seconds old
  EXPECT_EQ(service.GetSessionKey(first, found), -2026);
  EXPECT_EQ(service.GetSessionKey(second, found), 0);
  // The look-up before this left the key in place, so a key that has been read still needs
  // removing. Afterwards the answer is the same as for an expired one.
  EXPECT_EQ(service.RemoveSession(second), 0);
  EXPECT_EQ(service.GetSessionKey(second, found), -2026);
}

TEST(SslChannel, KeyNeverCrossesTheWireInClear) {
  IN_OWN_PROCESS();
  TempDir dir;
  const HeldPort held(true);
  const int port = held.Port();
  ASSERT_NE(port, 0);
  StartTlsServer(dir, port);
  int err = 0;
  ZrServerSecurity* server = ServerSecurityFactory(ZrString("COMM-SSL-BF"), nullptr, err);
  ASSERT_TRUE(Listening(port));
  Relay relay(port);
  const std::string relayPort = std::to_string(relay.Port());
  ZrParameterSet parameters = Parameters({{"port", relayPort.c_str()}});
  ZrClientSecurity* client = ClientSecurityFactory(ZrString("COMM-SSL-BF"), &parameters, err);
  ZrEncryptionKey id, key;
  ASSERT_EQ(client->Handshake(ZrString("127.0.0.1"), id), 0);
  const std::string& wire = relay.Wire();
  ASSERT_GT(wire.size(), 100u);
  ASSERT_EQ(ZrSSLThread::Process()->GetSessionKey(id, key), 0);
  ASSERT_EQ(key.GetLength(), 32u);
  EXPECT_EQ(wire.find(std::string(static_cast<const char*>(key.GetBuffer()), key.GetLength())), std::string::npos);
  EXPECT_EQ(wire.find(std::string("KEY", 4)), std::string::npos);
  // The key the server's handshake takes is the one the client was given.
  ASSERT_EQ(server->Handshake(&id), 0);
  ExpectChannel(*client, *server);
  client->Release(nullptr);
  server->Release(nullptr);
}

namespace {

// The verbose level of the process's main server as the key service asks
// for it (the test program stands in for the server library's entry).
std::atomic<int> serverVerbose{-1};

size_t Count(const std::string& text, const std::string& what) {
  size_t found = 0;
  // The search goes on one byte after each match, so overlapping copies count too: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

// Standard output into a file while it lives, read back at any time.
class CapturedOutput {
 public:
  explicit CapturedOutput(const std::string& path) : path_(path) {
    // Flushed first so that earlier text still goes to the old target. The redirection acts on
    // descriptor 1 itself, so it catches what the whole process writes there and not only what
    // passes through std::cout.
    std::cout.flush();
    saved_ = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  ~CapturedOutput() {
    // Text still held by std::cout belongs in the file, so it is flushed before descriptor 1 is
    // given back.
    std::cout.flush();
    dup2(saved_, 1);
    close(saved_);
  }
  std::string Text() const {
    // Opened anew on each call, so it sees everything written up to that moment.
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Until the output holds `count` copies of `what` (bounded).
  std::string AwaitCount(const std::string& what, size_t count) const {
    std::string text;
    // Gives up after about five seconds and returns the last text read, so the caller's own checks
    // fail and show what was there.
    for (int attempt = 0; attempt < 500; ++attempt) {
      text = Text();
      if (Count(text, what) >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

}  // namespace

extern "C" int ZrMainServerVerboseLevel() { return serverVerbose.load(); }

// Above verbose level 1 of the process's main server the key service shows
// the negotiated cipher of each handshake, and three error lines of the TLS
// library for each failed one; at level 1 and without a server, nothing.
TEST(KeyService, ShowsTheCipherAndTheHandshakeErrorsAboveVerboseLevelOne) {
  IN_OWN_PROCESS();
  TempDir dir;
  const HeldPort held(true);
  const int port = held.Port();
  ASSERT_NE(port, 0);
  StartTlsServer(dir, port);
  int err = 0;
  ZrServerSecurity* server = ServerSecurityFactory(ZrString("COMM-SSL-BF"), nullptr, err);
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(Listening(port));
  ZrParameterSet parameters = Parameters({{"port", std::to_string(port).c_str()}});
  CapturedOutput output(dir / "console");
  for (int level : {-1, 1, 2}) {
    serverVerbose = level;
    const std::string before = output.Text();
    ZrClientSecurity* client = ClientSecurityFactory(ZrString("COMM-SSL-BF"), &parameters, err);
    ZrEncryptionKey id;
    EXPECT_EQ(client->Handshake(ZrString("127.0.0.1"), id), 0) << level;
    client->Release(nullptr);
    // A client that trusts another certificate breaks the server's handshake.
    ZrClientSecurity* refused = ClientSecurityFactory(ZrString("COMM-SSL-BF"), &parameters, err);
    ZrEncryptionKey none;
    EXPECT_EQ(refused->Handshake(ZrString("localhost"), none), -2636) << level;
    refused->Release(nullptr);
    // One more good handshake: the refused one's lines came before it.
    ZrClientSecurity* last = ClientSecurityFactory(ZrString("COMM-SSL-BF"), &parameters, err);
    EXPECT_EQ(last->Handshake(ZrString("127.0.0.1"), id), 0) << level;
    last->Release(nullptr);
    const std::string shown = level > 1 ? output.AwaitCount("SSLSECURITY CIPHER:\n", 2).substr(before.size())
                                        : output.Text().substr(before.size());
    if (level <= 1) {
      EXPECT_EQ(shown, "") << level;
      continue;
    }
    EXPECT_EQ(Count(shown, "SSLSECURITY CIPHER:\n"), 2u) << shown;
    EXPECT_EQ(Count(shown, "SSLERROR: \n"), 3u) << shown;
    // The cipher's description follows on its own line.
    const size_t at = shown.find("SSLSECURITY CIPHER:\n") + std::strlen("SSLSECURITY CIPHER:\n");
    const std::string description = shown.substr(at, shown.find('\n', at) - at);
    EXPECT_FALSE(description.empty());
    EXPECT_LT(description.size(), 128u);
    EXPECT_NE(description.find("Kx="), std::string::npos) << description;
  }
  server->Release(nullptr);
}
