// The kernel reaching a database server through this library: the kernel
// loads it as module remote, takes its client factory and opens a database
// through the client's base connection, which forwards to its client until
// Disconnect; shell operations run on the server with their version gate
// and their asynchronous form. Against a real server in a child process,
// and against a server that announces an old version.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/netport.h"
#include "serverchild.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrcomfactory.h"
#include "zrcommclient.h"
#include "zrdbmgr.h"
#include "zrshoper.h"

namespace {

// A shell operation without parameters, synchronous or asynchronous, and
// asynchronous with its sender waiting until it is written.
class TestOperation : public ZrShellOperation {
 public:
  explicit TestOperation(bool async, bool waits = false) : async_(async), waits_(waits) {}
  ZrShellOperation* Clone(unsigned short) override { return nullptr; }
  unsigned long OpCode() override { return 0x4242 | (async_ ? zropcode::kAsynchronous : 0); }
  const char* OpName() override { return "TestOperation"; }
  int Execute(ZrServerAdminShell*, ZrDatabaseShell*) override { return 0; }
  bool WaitsUntilSent() override { return waits_; }

 private:
  bool async_;
  bool waits_;
};

// The blocks that went out, as bytes.
std::mutex sentLock;
std::vector<std::string> sent;
void RecordSend(const void* data, size_t length) {
  std::lock_guard<std::mutex> hold(sentLock);
  sent.emplace_back(static_cast<const char*>(data), length);
}
size_t SentCount() {
  std::lock_guard<std::mutex> hold(sentLock);
  return sent.size();
}
// The job header of service 0xAA10 and operation op.
std::string HeaderOf(uint16_t op) {
  const char pattern[] = {'\x10', '\xAA', static_cast<char>(op & 0xff), static_cast<char>(op >> 8)};
  return std::string(pattern, 4);
}
// Whether a block carried a job header of service 0xAA10 and operation op.
bool SentOperation(uint16_t op) {
  std::lock_guard<std::mutex> hold(sentLock);
  for (const std::string& block : sent)
    if (block.find(HeaderOf(op)) != std::string::npos) return true;
  return false;
}
// Records as RecordSend, but a block of an asynchronous operation only a
// while after the socket took it: a caller that does not wait for the
// write returns before it is recorded.
void RecordSendSlowly(const void* data, size_t length) {
  if (std::string(static_cast<const char*>(data), length).find(HeaderOf(0x1078)) != std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RecordSend(data, length);
}

// The session's adapter to its server, null when the session has none.
ZrClientServerConnection* AdapterOf(ZrBase& session) {
  return dynamic_cast<ZrClientServerConnection*>(session.GetBaseConnection());
}

// Opens the database `db` with dictionary `dict` through the adapter.
int OpenThrough(ZrClientServerConnection* connection, const std::string& db, const std::string& dict, int16_t& id) {
  ZrString physical, dictionary(dict.c_str());
  return connection->OpenDatabase(ZrString(db.c_str()), id, ZR_MODE_RDWR, physical, 0, 0, &dictionary, nullptr);
}

}  // namespace

TEST(ConnectionFactory, ProtocolNamesOfBothFactories) {
  ZrConnectionFactory* client = GetClientCommFactory(ZrString("anything"));
  ZrConnectionFactory* server = GetServerCommFactory();
  ZrString clientName, serverName;
  client->GetProtocolName(clientName);
  server->GetProtocolName(serverName);
  EXPECT_STREQ(clientName.StrGet(), "ZARN");
  EXPECT_STREQ(serverName.StrGet(), "ZARN");
  // Without a session's connection there is no administration client.
  EXPECT_EQ(client->MakeServerAdminClient(nullptr), nullptr);
  EXPECT_EQ(server->MakeServerAdminClient(nullptr), nullptr);
  delete client;
  delete server;
}

TEST(ConnectionFactory, KernelOpensARemoteDatabaseThroughTheAdapter) {
  TempDir dir;
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string db = dir / "db", dict = dir / "dict";
  std::string out = AsClient(dir, "", [&] {
    ZrBase session;
    std::string text = N(session.Connect(ZrString(("127.0.0.1:" + server.port).c_str())));
    if (session.GetConnectionFactory() == nullptr) return text + " no factory";
    ZrString protocol;
    session.GetConnectionFactory()->GetProtocolName(protocol);
    text += std::string(" ") + protocol.StrGet();
    auto* connection = AdapterOf(session);
    if (connection == nullptr) return text + " no adapter";
    int16_t id = -1;
    text += " open=" + N(OpenThrough(connection, db, dict, id));
    text += " id=" + N(id);
    // An asynchronous operation goes out as 0x1078 and nothing is awaited;
    // the next request gets its own reply.
    netport::ObserveSends(&RecordSend);
    TestOperation async(true), sync(false);
    text += " async=" + N(connection->Execute(&session, &async));
    // The server does not know the code: its result -2999 comes back as
    // -2516, the service is not available.
    text += " sync=" + N(connection->Execute(&session, &sync));
    text += SentOperation(0x1074) ? " sent-1074" : " no-1074";
    text += SentOperation(0x1078) ? " sent-1078" : " no-1078";
    netport::ObserveSends(nullptr);
    text += " close=" + N(connection->CloseDatabase(id));
    text += " secure=" + N(connection->IsSecure());
    text += " disconnect=" + N(connection->Disconnect());
    text += " open=" + N(OpenThrough(connection, db, dict, id));
    text += " close=" + N(connection->CloseDatabase(id));
    text += " execute=" + N(connection->Execute(&session, &sync));
    text += " secure=" + N(connection->IsSecure());
    text += " files=" + N(connection->IsZARNFile(ZrString(db.c_str())));
    return text;
  });
  EXPECT_EQ(out,
            "0 ZARN open=0 id=1 async=0 sync=-2516 sent-1074 sent-1078 close=0 secure=0 disconnect=0 open=-2506 "
            "close=-2506 execute=-2506 secure=0 files=0");
  EXPECT_EQ(server.Stop(), 0);
}

TEST(ConnectionFactory, AnAsynchronousOperationThatWaitsUntilSentIsWrittenWhenExecuteReturns) {
  TempDir dir;
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string db = dir / "db", dict = dir / "dict";
  std::string out = AsClient(dir, "", [&] {
    ZrBase session;
    std::string text = N(session.Connect(ZrString(("127.0.0.1:" + server.port).c_str())));
    auto* connection = AdapterOf(session);
    if (connection == nullptr) return text + " no adapter";
    int16_t id = -1;
    text += " open=" + N(OpenThrough(connection, db, dict, id));
    {
      std::lock_guard<std::mutex> hold(sentLock);
      sent.clear();
    }
    netport::ObserveSends(&RecordSendSlowly);
    TestOperation waits(true, true);
    text += " async=" + N(connection->Execute(&session, &waits));
    text += SentOperation(0x1078) ? " written" : " not-written";
    // The connection goes on: the next request gets its own reply.
    TestOperation sync(false);
    text += " sync=" + N(connection->Execute(&session, &sync));
    netport::ObserveSends(nullptr);
    text += " close=" + N(connection->CloseDatabase(id));
    text += " disconnect=" + N(connection->Disconnect());
    return text;
  });
  EXPECT_EQ(out, "0 open=0 async=0 written sync=-2516 close=0 disconnect=0");
  EXPECT_EQ(server.Stop(), 0);
}

TEST(ConnectionFactory, ShellOperationsNeedAServerFrom0x601) {
  TempDir dir;
  std::string out = WithVersionServer(dir, 0x600, [&](VersionServer& server) {
    std::string text;
    {
      ZrBase session;
      text = N(session.Connect(ZrString((std::string("127.0.0.1:") + server.Name()).c_str())));
      ZrBaseConnection* connection = session.GetBaseConnection();
      if (connection != nullptr) {
        netport::ObserveSends(&RecordSend);
        TestOperation sync(false), async(true);
        text += " sync=" + N(connection->Execute(&session, &sync));
        text += " async=" + N(connection->Execute(&session, &async));
        netport::ObserveSends(nullptr);
        text += " sent=" + N(static_cast<long>(SentCount()));
      }
    }
    return text;
  });
  EXPECT_EQ(out, "0 sync=-2509 async=-2509 sent=0");
}

namespace {
std::string assertions;
void RecordAssertion(const char* expression, const char*, int) {
  assertions += expression != nullptr ? expression : "";
  assertions += ";";
}
}  // namespace

// What a factory does not make asserts and gives null; the server
// factory has no administration client, which is no assertion.
TEST(ConnectionFactory, WhatAFactoryDoesNotMakeAssertsAndGivesNull) {
  TempDir dir;
  const std::string out = InChild([&] {
    std::ofstream(dir / "test.cfg") << "[debug]\nassertMode = 1\n";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    // The runtime publishes the configuration that the assertion reads.
    if (InitZARN(ZrSingleTransaction, "client", 0) < 0) return std::string("<no runtime>");
    SetFatalErrorCallback(&RecordAssertion);
    ZrConnectionFactory* client = GetClientCommFactory(ZrString("ZARN"));
    ZrConnectionFactory* server = GetServerCommFactory();
    struct Case {
      const char* name;
      void* made;
    } cases[] = {
        {"client MakeServBucket", client->MakeServBucket(nullptr)},
        {"client MakeServAdmin", client->MakeServAdmin(nullptr, 1)},
        {"server MakeDatabaseShell", server->MakeDatabaseShell(nullptr, nullptr)},
        {"server MakeConnection", server->MakeConnection(nullptr)},
        {"server MakeServerAdminClient", server->MakeServerAdminClient(nullptr)},
    };
    std::string text;
    for (const Case& c : cases) text += std::string(c.name) + (c.made == nullptr ? "=null " : "=made ");
    delete client;
    delete server;
    DeinitZARN();
    return text + "|" + assertions;
  });
  EXPECT_EQ(out,
            "client MakeServBucket=null client MakeServAdmin=null server MakeDatabaseShell=null "
            "server MakeConnection=null server MakeServerAdminClient=null |"
            "0 && \"unimplemented ZrConnectionFactory::MakeServBucket called\";"
            "0 && \"unimplemented ZrConnectionFactory::MakeServAdmin called\";"
            "0 && \"unimplemented ZrConnectionFactory::MakeDatabaseShell called\";"
            "0 && \"ZrServerCommFactory::MakeConnection not allowed\";");
}

// Whether a name is a database file, asked of a connected session: a name
// the server refuses (an ordinary connection names nothing outside the
// database directory) answers 0, with the refusal as the error.
TEST(ConnectionFactory, ASessionAsksTheServerWhetherANameIsADatabaseFile) {
  TempDir dir;
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsClient(dir, "", [&] {
    ZrBase session;
    std::string result = N(session.Connect(ZrString(("127.0.0.1:" + server.port).c_str())));
    for (const std::string& name : {std::string("/etc/passwd"), std::string("../db"), std::string("a/../../db")}) {
      int err = 99;
      const int answer = session.IsZARNFile(ZrString(name.c_str()), err);
      result += " " + N(answer) + "/" + N(err);
    }
    return result;
  });
  EXPECT_EQ(out, "0 0/-2031 0/-2031 0/-2031");
  EXPECT_EQ(server.Stop(), 0);
}
