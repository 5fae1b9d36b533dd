// The secure channel between a client and a main server in another
// process on 127.0.0.1, through the encryption module: COMM-SSL-BF keyed
// over the server's TLS key service with a certificate made here by the
// openssl command, refused (-2636, nothing sent) when the client trusts
// another certificate; COMM-XOR with its identification check and a
// configured channel key; the encryption module that the server names
// is loaded only by a module code. The blocks the client sends are watched: the
// identification request carries no key, and database requests on an
// active channel are enciphered. Objects stored by one client over the
// keyed channel are read back by another.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <mutex>
#include <string>
#include <vector>

#include "freeport.h"
#include "noderoad.h"
#include "port/netport.h"
#include "serverchild.h"
#include "zrbase.h"
#include "zrcomfac.h"
#include "zrcomfactory.h"
#include "zrcommclient.h"
#include "zrconfig.h"
#include "zrdbmgr.h"
#include "zrencdesc.h"
#include "zrmodule.h"
#include "zrport.h"
#include "zrondemand.h"
#include "zrreplops.h"
#include "zrzarncomjob.h"

namespace {

std::mutex sentLock;
std::vector<std::string> sent;
void RecordSend(const void* data, size_t length) {
  std::lock_guard<std::mutex> hold(sentLock);
  sent.emplace_back(static_cast<const char*>(data), length);
}
void ClearSent() {
  std::lock_guard<std::mutex> hold(sentLock);
  sent.clear();
}
// The blocks that carry a job header of service 0xAA10 and operation op.
std::vector<std::string> SentBlocks(uint16_t op) {
  const char pattern[] = {'\x10', '\xAA', static_cast<char>(op & 0xff), static_cast<char>(op >> 8)};
  std::lock_guard<std::mutex> hold(sentLock);
  std::vector<std::string> found;
  for (const std::string& block : sent)
    if (block.find(std::string(pattern, 4)) != std::string::npos) found.push_back(block);
  return found;
}
bool SentText(const std::string& text) {
  std::lock_guard<std::mutex> hold(sentLock);
  for (const std::string& block : sent)
    if (block.find(text) != std::string::npos) return true;
  return false;
}

// A self-signed certificate for 127.0.0.1, its key beside it.
void MakeCertificate(const std::string& certificate, const std::string& key) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + certificate + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// The server's security section "chan" of the kind, with more keys.
std::string ServerConfig(const std::string& kind, const std::string& keys) {
  return std::string(kPlainServer) + "[servers\\zrserver]\nuseSecurity = chan\n[servers\\zrserver\\securities\\chan]\n" +
         "type = " + kind + "\n" + keys;
}
std::string ClientConfig(const std::string& kind, const std::string& keys) {
  return "[servers\\127.0.0.1]\nuseSecurity = chan\n[servers\\127.0.0.1\\securities\\chan]\ntype = " + kind + "\n" +
         keys;
}

// Connects, starts the channel of the client's configuration, opens and
// closes "db" and ends the channel; the results in a line.
std::string SecureSession(const TempDir& dir, const std::string& port) {
  ZrBase session;
  std::string text = "connect=" + N(session.Connect(ZrString(("127.0.0.1:" + port).c_str())));
  ZrBaseConnection* connection = session.GetBaseConnection();
  if (connection == nullptr) return text;
  netport::ObserveSends(&RecordSend);
  ClearSent();
  ZrConfig* config = ZrBase::ZARN()->GetConfig();
  ZrString module, type;
  ZrParameterSet* parameters = nullptr;
  unsigned short mandatory = 0, endAfterOpen = 0;
  GetEncryptionDesc(config, ZrString("servers"), ZrString("127.0.0.1"), ZrString("securities"),
                    ZrString("useSecurity"), ZR_ENCDESC_MODULE, module, type, parameters, mandatory, endAfterOpen);
  text += " start=" + N(session.StartSecureCommunication(module, type, parameters));
  delete parameters;
  text += " secure=" + N(connection->IsSecure());
  text += " again=" + N(session.StartSecureCommunication(module, type, nullptr));
  // An init operation that carries an encryption description is written
  // only over a channel keyed through the TLS key service.
  ZrCommClient* client = dynamic_cast<ZrClientServerConnection*>(connection)->GetClient();
  ZrZarnComJob* job = nullptr;
  if (client->NewJob(job, nullptr, 0, 0) == 0) {
    ZrEncryptionDesc encryption(ZrString(""), ZrString("BF"), "0123456789abcdef", 16, nullptr);
    ZrReplicationInitOperation init(1, 2, ZrDateTime(), ZrDateTime(), 0, ZrString("db"), 0, &encryption, 0, 0);
    text += " init=" + N(init.StreamW(*job, 0));
    text += " channel=" + N(job->IsSecureChannel());
    client->FreeJob(job);
  }
  int16_t id = -1;
  const std::string db = dir / "db", dict = dir / "dict";
  ZrString physical, dictionary(dict.c_str());
  text += " open=" + N(connection->OpenDatabase(ZrString(db.c_str()), id, ZR_MODE_RDWR, physical, 0, 0,
                                                &dictionary, nullptr));
  text += " close=" + N(connection->CloseDatabase(id));
  // The database's name went out enciphered on an active channel, in
  // plain otherwise.
  text += SentText(db) ? " plain" : " enciphered";
  text += " end=" + N(session.EndSecureCommunication());
  text += " secure=" + N(connection->IsSecure());
  netport::ObserveSends(nullptr);
  return text;
}

// An application's runtime with the configuration `config` in a child of
// the test, working with the node class of its process.
template <typename Body>
std::string AsNodeClient(const TempDir& dir, const std::string& config, Body body) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "client.cfg") << config;
    setenv("ZRINIFILE", (dir / "client.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "client", 1) < 0) return std::string("<no runtime>");
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    ___ZrCommContext(1);
    bucketdb::AssociateNodes(dir);
    netport::ObserveSends(&RecordSend);
    ClearSent();
    std::string text = body();
    netport::ObserveSends(nullptr);
    ___ZrCommContext(0);
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
    return text;
  });
}

// The node dictionary and database opened through the server at `port`;
// the database's connection starts the channel its server's section names.
struct SecureNodes {
  ZrClassDict dict;
  ZrBase db;
  std::string Open(const TempDir& dir, const std::string& port) {
    const ZrString server(("127.0.0.1:" + port).c_str());
    int r = dict.Connect(server);
    if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 1);
    if (r != 0) return "dict=" + N(r);
    r = db.Connect(server);
    if (r == 0) r = db.Open(ZrString((dir / "db").c_str()), 2, &dict, 1);
    ZrBaseConnection* connection = db.GetBaseConnection();
    return "open=" + N(r) + " secure=" + N(connection != nullptr ? connection->IsSecure() : -1);
  }
  std::string Close() {
    const int a = db.Close();
    const int b = dict.Close();
    return " close=" + N(a != 0 ? a : b);
  }
};

// Stores a node of each value in one transaction; their identifiers.
int StoreNodes(ZrBase& db, const std::vector<int32_t>& values, std::vector<ZrObjId>& ids) {
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
  if (transaction == nullptr) return -1;
  int r = transaction->Begin();
  for (size_t i = 0; r >= 0 && i < values.size(); ++i) {
    auto* node = new bucketdb::Node(values[i]);
    r = node->Assign(&db, nullptr);
    if (r >= 0) r = node->Store(FLAT, nullptr, nullptr);
    if (r >= 0) ids.push_back(node->GetObjectId());
    node->Forget(nullptr, nullptr);
  }
  if (r < 0) {
    transaction->Abort();
    return r;
  }
  return transaction->Commit();
}

// Whether a block that went out holds the 4 bytes of `value` (little
// endian), as a node's stored value would in plain.
bool SentValue(int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  const char bytes[] = {static_cast<char>(bits & 0xff), static_cast<char>((bits >> 8) & 0xff),
                        static_cast<char>((bits >> 16) & 0xff), static_cast<char>(bits >> 24)};
  return SentText(std::string(bytes, 4));
}

}  // namespace

TEST(SecureChannel, SslKeyedOverTlsEndToEndAndWrongTrustRefused) {
  TempDir dir;
  MakeCertificate(dir / "server.pem", dir / "server.key");
  MakeCertificate(dir / "other.pem", dir / "other.key");
  // The key service's port stays held (shared) until the test ends: its
  // listener in the server binds it meanwhile, nobody else can.
  const HeldPort held(true);
  ASSERT_NE(held.Port(), 0);
  const std::string keyPort = N(held.Port());
  ServerChild server(dir, ServerConfig("COMM-SSL-BF", "port = " + keyPort +
                                                         "\ncertificateFile = server.pem\nprivateKeyFile = server.key\n"));
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsClient(dir, ClientConfig("COMM-SSL-BF", "trustedCertificates = server.pem\n"), [&] {
    std::string text = SecureSession(dir, server.port);
    // The identification request: a length word and the 4 bytes of the
    // session identification, no key.
    const std::vector<std::string> blocks = SentBlocks(0x1081);
    text += " 1081=" + N(blocks.size());
    if (blocks.size() == 1) {
      const std::string& block = blocks[0];
      const size_t header = block.find(std::string("\x10\xAA\x81\x10", 4));
      const std::string tail = block.substr(header);
      // After the job header (24 bytes) the key form: the length word twice,
      // the 4 bytes, and nothing but the block's padding after them.
      const size_t body = header + 24;
      text += " id=" + N(tail.compare(24, 8, std::string("\x04\0\0\0\x04\0\0\0", 8)) == 0);
      text += " rest=" + N(block.find_first_not_of('\0', body + 12) == std::string::npos);
    }
    return text;
  });
  EXPECT_EQ(out,
            "connect=0 start=0 secure=1 again=-2635 init=0 channel=1 open=0 close=0 enciphered end=0 secure=0 1081=1 id=1 rest=1");
  // Trusting another certificate: -2636, no identification request, and
  // the connection goes on in plain.
  out = AsClient(dir, ClientConfig("COMM-SSL-BF", "trustedCertificates = other.pem\n"), [&] {
    std::string text = SecureSession(dir, server.port);
    return text + " 1081=" + N(SentBlocks(0x1081).size()) + " 1080=" + N(SentBlocks(0x1080).size());
  });
  EXPECT_EQ(out,
            "connect=0 start=-2636 secure=0 again=-2636 init=-2040 channel=0 open=0 close=0 plain end=0 secure=0 1081=0 1080=2");
  EXPECT_EQ(server.Stop(), 0);
}

// A key service port where something listens and never answers: the
// client's key agreement waits as long as the connection's "timeOut" lets
// its reads wait, then fails with -2636, and no identification is sent.
TEST(SecureChannel, AKeyServiceThatNeverAnswersFailsAtTheConnectionsTimeOut) {
  TempDir dir;
  MakeCertificate(dir / "server.pem", dir / "server.key");
  // The key service's port, taken first by a socket that accepts nobody.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string keyPort = N(ntohs(address.sin_port));
  ServerChild server(dir, ServerConfig("COMM-SSL-BF", "port = " + keyPort +
                                                         "\ncertificateFile = server.pem\nprivateKeyFile = server.key\n"));
  ASSERT_TRUE(server.Ready()) << server.Console();
  // The client's reads from the server wait 1 second at a time.
  const std::string config =
      "[servers\\127.0.0.1]\ntimeOut = 1\nuseSecurity = chan\n[servers\\127.0.0.1\\securities\\chan]\n"
      "type = COMM-SSL-BF\ntrustedCertificates = server.pem\n";
  // What the session does afterwards is left out: the connection's own
  // reads, with a server as quiet as the key service, end the same second.
  const std::string out = AsClient(dir, config, [&] {
    const std::string text = SecureSession(dir, server.port);
    return text.substr(0, text.find(" again")) + " 1081=" + N(SentBlocks(0x1081).size());
  });
  EXPECT_EQ(out, "connect=0 start=-2636 secure=0 1081=0");
  EXPECT_EQ(server.Stop(), 0);
  ::close(silent);
}

TEST(SecureChannel, XorIdentificationAndChannelKey) {
  TempDir dir;
  std::string key;
  for (int i = 0; i < 127; ++i) key += static_cast<char>((i % 2 == 0 ? 'a' : 'A') + (i * 7) % 26);
  const std::string identification(63, 'i');
  ServerChild server(dir, ServerConfig("COMM-XOR", "channelKey = " + key + "\nidentification = " + identification + "\n"));
  ASSERT_TRUE(server.Ready()) << server.Console();
  struct Case {
    std::string keys;
    const char* expected;
  } cases[] = {
      {"channelKey = " + key + "\nidentification = " + identification + "\n",
       "connect=0 start=0 secure=1 again=-2635 init=-2040 channel=0 open=0 close=0 enciphered end=0 secure=0"},
      {"channelKey = " + key + "\nidentification = " + identification + "i\n",
       "connect=0 start=-2641 secure=0 again=-2641 init=-2040 channel=0 open=0 close=0 plain end=0 secure=0"},
      {"channelKey = " + key + "\nidentification = " + identification.substr(1) + "\n",
       "connect=0 start=-2641 secure=0 again=-2641 init=-2040 channel=0 open=0 close=0 plain end=0 secure=0"},
  };
  for (const Case& one : cases) {
    std::string out = AsClient(dir, ClientConfig("COMM-XOR", one.keys), [&] {
      std::string text = SecureSession(dir, server.port);
      // The channel key never travels, neither in 0x1080 nor later.
      return text + (SentText(key) ? " key-sent" : "");
    });
    EXPECT_EQ(out, one.expected);
  }
  EXPECT_EQ(server.Stop(), 0);
}

// Nodes stored by one client over a channel keyed through the TLS key
// service are read back by a second client over a channel of its own; the
// values and the database's name never go out in plain, and each database
// connection sends one identification request. A client that starts no
// channel reads the same nodes, its requests in plain.
TEST(SecureChannel, ObjectsStoredOverTheKeyedChannelReadBack) {
  TempDir dir;
  ASSERT_EQ(bucketdb::PrepareNodes(dir), "0");
  MakeCertificate(dir / "server.pem", dir / "server.key");
  // The key service's port stays held (shared) until the test ends: its
  // listener in the server binds it meanwhile, nobody else can.
  const HeldPort held(true);
  ASSERT_NE(held.Port(), 0);
  const std::string keyPort = N(held.Port());
  ServerChild server(dir, ServerConfig("COMM-SSL-BF", "port = " + keyPort +
                                                         "\ncertificateFile = server.pem\nprivateKeyFile = server.key\n"));
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string secure = ClientConfig("COMM-SSL-BF", "trustedCertificates = server.pem\n");
  const std::vector<int32_t> values = {0x5A17C3E1, 0x2B4D6F08, 0x71E29A3C};
  const std::string db = dir / "db";
  const std::string ids = dir / "ids";
  std::string out = AsNodeClient(dir, secure, [&] {
    SecureNodes nodes;
    std::string text = nodes.Open(dir, server.port);
    std::vector<ZrObjId> made;
    text += " store=" + N(StoreNodes(nodes.db, values, made));
    std::ofstream file(ids);
    for (const ZrObjId& id : made) file << id.high << " " << id.low << "\n";
    text += nodes.Close();
    text += " 1081=" + N(SentBlocks(0x1081).size());
    for (int32_t value : values)
      if (SentValue(value)) text += " value-in-plain";
    if (SentText(db)) text += " name-in-plain";
    return text;
  });
  EXPECT_EQ(out, "open=0 secure=1 store=0 close=0 1081=1") << server.Console();

  auto load = [&](const std::string& config) {
    return AsNodeClient(dir, config, [&] {
      const std::vector<ZrObjId> wanted = bucketdb::ReadNodeIds(ids);
      SecureNodes nodes;
      std::string text = nodes.Open(dir, server.port);
      text += " load=" + bucketdb::LoadNodes(nodes.db, wanted);
      text += nodes.Close();
      text += " 1081=" + N(SentBlocks(0x1081).size());
      if (SentText(db)) text += " name-in-plain";
      return text;
    });
  };
  const std::string loaded = "load=" + N(values[0]) + "," + N(values[1]) + "," + N(values[2]);
  EXPECT_EQ(load(secure), "open=0 secure=1 " + loaded + " close=0 1081=1") << server.Console();
  EXPECT_EQ(load(""), "open=0 secure=0 " + loaded + " close=0 1081=0 name-in-plain") << server.Console();
  EXPECT_EQ(server.Stop(), 0);
}

// A server whose security section is mandatory asks every client for a
// secure channel in its Connect reply: a client that names no security of
// its own is connected over the server's channel, or its connect fails
// with the channel's refusal. Without the mark the connection stays plain.
TEST(SecureChannel, AServerThatRequiresSecurityMakesTheConnectionSecure) {
  struct Case {
    std::string keys;
    const char* expected;
  } cases[] = {
      {"mandatory = 1\n", "connect=0 secure=1 1080=1 1081=1"},
      // The client's built-in identification is not the server's.
      {"mandatory = 1\nidentification = " + std::string(63, 'i') + "\n", "connect=-2641"},
      {"mandatory = 0\n", "connect=0 secure=0 1080=0 1081=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    TempDir dir;
    ServerChild server(dir, ServerConfig("COMM-XOR", c.keys));
    ASSERT_TRUE(server.Ready()) << server.Console();
    std::string out = AsClient(dir, "", [&] {
      netport::ObserveSends(&RecordSend);
      ClearSent();
      ZrBase session;
      std::string text = "connect=" + N(session.Connect(ZrString(("127.0.0.1:" + server.port).c_str())));
      netport::ObserveSends(nullptr);
      ZrBaseConnection* connection = session.GetBaseConnection();
      if (connection == nullptr) return text;
      text += " secure=" + N(connection->IsSecure());
      text += " 1080=" + N(SentBlocks(0x1080).size()) + " 1081=" + N(SentBlocks(0x1081).size());
      return text;
    });
    EXPECT_EQ(out, c.expected) << server.Console();
    EXPECT_EQ(server.Stop(), 0);
  }
}

// The client loads the encryption module that the server's answer names
// only as the built-in module or a module code: a file name or a directory
// would let the server, or anyone on the still plain connection, make the
// client load any library on its disk. A refused name is a module that
// cannot be made, and nothing more is sent.
TEST(SecureChannel, TheClientLoadsOnlyAModuleCodeThatTheServerNames) {
  const std::string library =
      zrport::LibraryDirectoryOf(reinterpret_cast<const void*>(&ZrIsModuleCode)) + "/libzr95cipher.so";
  struct Case {
    std::string module;
    const char* expected;
  } cases[] = {
      {"", "start=0 started=1 1081=1"},
      {"KorvexEncryption", "start=0 started=1 1081=1"},
      {"zr95cipher", "start=0 started=1 1081=1"},
      {library, "start=-5002 started=0 1081=0"},
      {"libzr95cipher.so", "start=-5002 started=0 1081=0"},
  };
  TempDir dir;
  const Case* current = nullptr;
  std::string out = WithVersionServer(dir, 0x956, [&](VersionServer& server) {
    server.answer = [&](uint16_t op, ZrZarnComJob* reply) -> int16_t {
      if (op != 0x1080) return 0;
      ZrEncryptionDesc description(ZrString(current->module.c_str()), ZrString("COMM-XOR"), nullptr, 0, nullptr);
      return static_cast<int16_t>(reply->PutEncryptionDesc(&description));
    };
    std::string lines;
    for (const Case& c : cases) {
      current = &c;
      ZrBase session;
      ZrCommClient client(&session);
      std::string text = "connect=" + N(client.Connect(ZrString("c"), ZrString("127.0.0.1"), ZrString(server.Name()),
                                                       ZrString("tcp"), 5, 0));
      if (text == "connect=0") {
        netport::ObserveSends(&RecordSend);
        ClearSent();
        text = "start=" + N(client.StartSecureCommunication(ZrString(""), ZrString(""), nullptr));
        netport::ObserveSends(nullptr);
        text += " started=" + N(client.IsSecureCommunicationStarted());
        text += " 1081=" + N(SentBlocks(0x1081).size());
      }
      lines += c.module + ": " + text + "\n";
    }
    return lines;
  });
  std::string expected;
  for (const Case& c : cases) expected += c.module + ": " + c.expected + "\n";
  EXPECT_EQ(out, expected);
}
