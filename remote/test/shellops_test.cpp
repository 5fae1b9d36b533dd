// The server process's shell operations and the shells around them without
// a server: codes, names and parameter tables of the eight operations,
// their copies, the three modes of their callbacks, their execution on an
// administration shell, the request stream of one operation with its
// patched result and results length, the locks of the server database
// shell and the remote database shell's direct calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codectest.h"
#include "zrcomfac.h"
#include "zrdbshell.h"
#include "zrerrcodes.h"
#include "zrremoteshell.h"
#include "zrservershell.h"
#include "zrshellops.h"

using namespace codectest;

namespace {

// An administration shell that records what the operations ask of it.
class RecordingShell : public ZrServerAdminShell {
 public:
  unsigned long GetVersion() override { return 2; }
  int GetVerboseMode() override { return level; }
  int GetClientName(ZrString&) override { return 0; }
  int Shutdown(int seconds) override {
    log += "shutdown(" + std::to_string(seconds) + ") ";
    return 0;
  }
  int SetVerboseMode(int mode) override {
    level = mode;
    return 0;
  }
  int KillProcess(unsigned long pid) override { return pid == 9 ? 0 : -2710; }
  int ChangeThreadCount(unsigned long pid, int& count) override {
    if (pid != 9) return -2710;
    count = 3 + count;
    return 0;
  }
  int Debug(const ZrString& command) override {
    log += std::string("debug(") + command.StrGet() + ") ";
    return 0;
  }
  ZrShellOperationCallback GetOperation(unsigned long code) override {
    return (code & ~0x10000000UL) == 0x8000002F ? &ZrShellVerboseOperation::Callback : nullptr;
  }
  int level = 4;
  std::string log;
};

struct TableRow {
  ZrShellOperation* operation;
  unsigned long code;
  const char* name;
  const char* results;    // "name:type ..."
  const char* arguments;
};

std::string Describe(const ZrStreamDesc* const* table) {
  std::string text;
  for (; table != nullptr && *table != nullptr; ++table)
    text += std::string((*table)->name) + ":" + std::to_string((*table)->type) + " ";
  return text;
}

}  // namespace

TEST(ServerShellOperations, CodesNamesTablesAndCopies) {
  ZrShellShutdownOperation async(25);
  ZrShellShutdownOperation sync(25, 0);
  ZrShellVerboseOperation verbose(-1);
  ZrShellKillProcessOperation kill(9);
  ZrShellChangeThreadCountOperation count(9, 2);
  ZrShellDebugServerOperation debug(ZrString("help"));
  ZrShellGetSystemTimeOperation time;
  ZrShellTestOpOperation test(0x8000002F);
  ZrShellLoadOpOperation load(0x80000070, ZrString("ops"));
  const TableRow rows[] = {
      {&async, 0x88000002, "Shutdown", "", "waitSeconds:7 "},
      {&sync, 0x82000002, "Shutdown", "", "waitSeconds:7 "},
      {&verbose, 0x8000002F, "Verbose", "value:7 ", "value:7 "},
      {&kill, 0x80000030, "KillProcess", "", "pid:6 "},
      {&count, 0x80000031, "ChangeThreadCount", "result:7 ", "pid:6 num:7 "},
      {&debug, 0x88000032, "DebugServer", "", "command:11 "},
      {&time, 0x80000033, "GetSystemTime", "systime:19 ", ""},
      {&test, 0x80000038, "TestOperation", "available:7 ", "opId:6 "},
      {&load, 0x80000039, "LoadOperations", "", "opId:6 moduleName:11 "},
  };
  for (const TableRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.operation->OpCode(), row.code);
    EXPECT_STREQ(row.operation->OpName(), row.name);
    const ZrStreamDesc* const* results = nullptr;
    const ZrStreamDesc* const* arguments = nullptr;
    ASSERT_EQ(row.operation->StreamDescs(results, arguments), 0);
    EXPECT_EQ(Describe(results), row.results);
    EXPECT_EQ(Describe(arguments), row.arguments);
    ZrShellOperation* copy = row.operation->Clone(0);
    ASSERT_NE(copy, nullptr);
    // Every copy keeps the parameters; a shutdown's copy is asynchronous.
    EXPECT_EQ(copy->OpCode(), row.code == 0x82000002 ? 0x88000002UL : row.code);
    delete copy;
  }
  auto* shutdown = static_cast<ZrShellShutdownOperation*>(sync.Clone(0));
  EXPECT_EQ(shutdown->waitSeconds_, 25);
  EXPECT_EQ(shutdown->first_, 1);
  delete shutdown;
  auto* loadCopy = static_cast<ZrShellLoadOpOperation*>(load.Clone(0));
  EXPECT_EQ(loadCopy->opId_, 0x80000070u);
  EXPECT_STREQ(loadCopy->moduleName_.StrGet(), "ops");
  delete loadCopy;
}

namespace {
std::string installed;
int Install(unsigned long code, ZrShellOperationCallback callback) {
  char text[16];
  std::snprintf(text, sizeof text, "%lx ", code);
  installed += text;
  return callback != nullptr ? 0 : -1;
}
}  // namespace

TEST(ServerShellOperations, TheNineRegistrations) {
  installed.clear();  // a repeated run starts with nothing heard
  EXPECT_EQ(ZrInstallServerShellOperations(Install), 0);
  EXPECT_EQ(installed, "88000002 82000002 8000002f 80000030 80000031 88000032 80000033 80000038 80000039 ");
  EXPECT_EQ(ZrInstallServerShellOperations(nullptr), ERR_ZR_INVALID_PARAMETER);
}

TEST(ServerShellOperations, ExecutionOnTheAdministrationShell) {
  RecordingShell shell;
  // Verbose: -1 reads the level, another value sets it and comes back as
  // the setter's answer.
  ZrShellVerboseOperation read(-1), set(7);
  EXPECT_EQ(read.Execute(&shell, nullptr), 0);
  EXPECT_EQ(read.value_, 4);
  EXPECT_EQ(set.Execute(&shell, nullptr), 0);
  EXPECT_EQ(set.value_, 0);
  EXPECT_EQ(shell.level, 7);
  // The synchronous shutdown acts only on its second execution.
  ZrShellShutdownOperation sync(5, 0);
  EXPECT_EQ(sync.Execute(&shell, nullptr), 0);
  EXPECT_EQ(shell.log, "");
  EXPECT_EQ(sync.Execute(&shell, nullptr), 0);
  EXPECT_EQ(shell.log, "shutdown(5) ");
  ZrShellShutdownOperation async(0);
  EXPECT_EQ(async.Execute(&shell, nullptr), 0);
  EXPECT_EQ(shell.log, "shutdown(5) shutdown(0) ");
  // Kill, thread count (the count comes back), debug text.
  EXPECT_EQ(ZrShellKillProcessOperation(9).Execute(&shell, nullptr), 0);
  EXPECT_EQ(ZrShellKillProcessOperation(8).Execute(&shell, nullptr), -2710);
  ZrShellChangeThreadCountOperation count(9, 0);
  EXPECT_EQ(count.Execute(&shell, nullptr), 0);
  EXPECT_EQ(count.num_, 3);
  EXPECT_EQ(ZrShellDebugServerOperation(ZrString("bases")).Execute(&shell, nullptr), 0);
  EXPECT_EQ(shell.log, "shutdown(5) shutdown(0) debug(bases) ");
  // TestOperation ignores bit 28 as the lookup does.
  for (auto [code, available] : {std::pair<uint32_t, int>{0x8000002F, 1}, {0x9000002F, 1}, {0x80000070, 0}}) {
    ZrShellTestOpOperation test(code);
    EXPECT_EQ(test.Execute(&shell, nullptr), 0);
    EXPECT_EQ(test.available_, available) << std::hex << code;
  }
  // LoadOperations: a known code loads nothing; a module name that is not
  // a module code is refused before anything is loaded.
  EXPECT_EQ(ZrShellLoadOpOperation(0x8000002F, ZrString("../x")).Execute(&shell, nullptr), 0);
  for (const char* name : {"../x", "/tmp/x", "a.b", "", "abcdefghijklmnopqrstuvwxyz0123456"}) {
    EXPECT_EQ(ZrShellLoadOpOperation(0x80000070, ZrString(name)).Execute(&shell, nullptr), -5002) << name;
  }
  // The server's shell without a superuser client refuses the load.
  ZrRealServerAdminShell plain(nullptr, nullptr);
  EXPECT_EQ(ZrShellLoadOpOperation(0x80000070, ZrString("ops")).Execute(&plain, nullptr), -2310);
}

TEST(ServerShellOperations, CallbacksOfTheThreeModes) {
  TestPartner partner(zrpeer::kCurrent);
  RecordingShell shell;
  // Without a slot: a temporary operation reads its parameters, runs and
  // writes its results.
  ZrShellVerboseOperation sent(-1);
  ZrZarnComJob* request = NewWriter(&partner);
  ASSERT_EQ(sent.StreamW(*request, 0), 0);
  ZrZarnComJob* received = Reread(request, &partner);
  ZrZarnComJob* reply = NewWriter(&partner);
  EXPECT_EQ(ZrShellVerboseOperation::Callback(0x8000002F, &shell, nullptr, *received, *reply, nullptr), 0);
  EXPECT_EQ(Hex(Body(reply)), Hex(FromHex("04000000")));
  // A slot that holds an operation is left alone.
  ZrShellOperation* held = &sent;
  EXPECT_EQ(ZrShellVerboseOperation::Callback(0x8000002F, &shell, nullptr, *received, *reply, &held), 0);
  EXPECT_EQ(held, &sent);
  // An empty slot gets a new operation; the two shutdown callbacks differ
  // in the form.
  ZrShellOperation* made = nullptr;
  EXPECT_EQ(ZrShellShutdownOperation::CallbackSync(0x82000002, &shell, nullptr, *received, *reply, &made), 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->OpCode(), 0x82000002UL);
  delete made;
  made = nullptr;
  EXPECT_EQ(ZrShellShutdownOperation::Callback(0x88000002, &shell, nullptr, *received, *reply, &made), 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->OpCode(), 0x88000002UL);
  delete made;
  delete request;
  delete received;
  delete reply;
}

namespace {

// The server's administration shell over a table of its own.
class TableShell : public ZrRealServerAdminShell {
 public:
  TableShell() : ZrRealServerAdminShell(nullptr, nullptr) {}
  ZrShellOperationCallback GetOperation(unsigned long code) override {
    switch (code & ~0x10000000UL) {
      case 0x8000002F:
        return &ZrShellVerboseOperation::Callback;
      case 0x82000002:
        return &ZrShellShutdownOperation::CallbackSync;
      case 0x88000032:
        return &ZrShellDebugServerOperation::Callback;
      default:
        return nullptr;
    }
  }
  int GetVerboseMode() override { return 6; }
};

// A request of one operation: code, parameter length, parameters.
ZrZarnComJob* Request(TestPartner& partner, uint32_t code, ZrShellOperation* operation, const Bytes& extra = {}) {
  ZrZarnComJob* writer = NewWriter(&partner);
  uint32_t length = 0;
  writer->PutData(&code, kZrTypeDWord, 1);
  const uint32_t lengthAt = writer->GetPos();
  writer->PutData(&length, kZrTypeDWord, 1);
  const uint32_t start = writer->GetPos();
  if (operation != nullptr) operation->StreamW(*writer, 0);
  if (!extra.empty()) writer->PutData(extra.data(), static_cast<uint32_t>(extra.size()));
  writer->Write(lengthAt, writer->GetPos() - start);
  ZrZarnComJob* reader = Reread(writer, &partner);
  delete writer;
  return reader;
}

}  // namespace

TEST(ServerShellOperations, OperationStreamPatchesResultAndLength) {
  TestPartner partner(zrpeer::kCurrent);
  TableShell shell;
  ZrShellOperation* kept = nullptr;
  {
    // Unknown code: -2999, results length 0, the parameters skipped.
    ZrZarnComJob* request = Request(partner, 0x80000077, nullptr, Bytes{1, 2, 3, 4, 5, 6});
    ZrZarnComJob* reply = NewWriter(&partner);
    EXPECT_EQ(shell.ExecuteOperationStream(nullptr, *request, *reply, kept), 0);
    EXPECT_EQ(Hex(Body(reply)), Hex(FromHex("49f4ffff" "00000000")));
    EXPECT_EQ(request->GetJob()->length, 0u);
    EXPECT_EQ(kept, nullptr);
    delete request;
    delete reply;
  }
  {
    // A known code: the result, then the length of the results behind it.
    ZrShellVerboseOperation read(-1);
    ZrZarnComJob* request = Request(partner, 0x8000002F, &read);
    ZrZarnComJob* reply = NewWriter(&partner);
    EXPECT_EQ(shell.ExecuteOperationStream(nullptr, *request, *reply, kept), 0);
    EXPECT_EQ(Hex(Body(reply)), Hex(FromHex("00000000" "04000000" "06000000")));
    delete request;
    delete reply;
  }
  {
    // An asynchronous code that fails (no superuser): the code first, then
    // the result; 2802 for the request.
    ZrShellDebugServerOperation debug(ZrString("help"));
    ZrZarnComJob* request = Request(partner, 0x88000032, &debug);
    ZrZarnComJob* reply = NewWriter(&partner);
    EXPECT_EQ(shell.ExecuteOperationStream(nullptr, *request, *reply, kept), 2802);
    EXPECT_EQ(Hex(Body(reply)), Hex(FromHex("32000088" "faf6ffff" "00000000")));
    delete request;
    delete reply;
  }
  {
    // A code with bit 25: the operation is made, runs once now and stays
    // with the caller; its second execution is the shutdown, refused here.
    ZrShellShutdownOperation sync(3, 0);
    ZrZarnComJob* request = Request(partner, 0x82000002, &sync);
    ZrZarnComJob* reply = NewWriter(&partner);
    EXPECT_EQ(shell.ExecuteOperationStream(nullptr, *request, *reply, kept), 0);
    EXPECT_EQ(Hex(Body(reply)), Hex(FromHex("00000000" "00000000")));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(static_cast<ZrShellShutdownOperation*>(kept)->waitSeconds_, 3);
    EXPECT_EQ(kept->Execute(&shell, nullptr), -2310);
    delete kept;
    delete request;
    delete reply;
  }
}

namespace {
std::vector<std::string> syncCalls;
void RecordSync(unsigned long mask, ZrBeginEnd what, const char* name) {
  char line[96];
  std::snprintf(line, sizeof line, "%s %s 0x%lx", what == ZrBegin ? "begin" : "end", name, mask);
  syncCalls.push_back(line);
}

// An operation whose PreCall answers as told.
class PreCallProbe : public ZrShellOperation {
 public:
  explicit PreCallProbe(int pre) : pre_(pre) {}
  ZrShellOperation* Clone(unsigned short) override { return nullptr; }
  unsigned long OpCode() override { return 0x40000099; }
  const char* OpName() override { return "PreCallProbe"; }
  int PreCall(ZrDatabaseShell*) override { return pre_; }
  int PostCall(ZrDatabaseShell*) override { return GetResult(); }
  int Execute(ZrServerAdminShell*, ZrDatabaseShell*) override { return 0; }
  int pre_;
};
}  // namespace

TEST(DatabaseShells, ServerLocksAndRemoteDirectCalls) {
  // The server shell's operations run between Synchronize begin and end
  // with their masks; the recovery configuration reads under the reader
  // lock and writes under the writer lock.
  syncCalls.clear();  // a repeated run starts with nothing heard
  ZrServerDatabaseShell::SetSyncHook(RecordSync);
  ZrServerDatabaseShell server(nullptr, nullptr);
  server.ConfigureRecovery(0, nullptr);
  server.ConfigureRecovery(1, nullptr);
  server.ControlRecovery(1);
  server.LockWatch(nullptr, 0, nullptr, nullptr);
  ZrServerDatabaseShell::SetSyncHook(nullptr);
  const std::vector<std::string> expected = {
      "begin ConfigureRecovery 0x40000000", "end ConfigureRecovery 0x40000000",
      "begin ConfigureRecovery 0x80000000", "end ConfigureRecovery 0x80000000",
      "begin ControlRecovery 0x80000000",   "end ControlRecovery 0x80000000",
      "begin LockWatch 0x40000000",         "end LockWatch 0x40000000"};
  EXPECT_EQ(syncCalls, expected);
  ZrString name("shell");
  EXPECT_EQ(server.Test(name), 0);
  EXPECT_STREQ(name.StrGet(), "shell");
  EXPECT_EQ(server.ExecuteOperation(nullptr), -2999);

  // The remote shell: its name, -2998 for direct data operations, 4002
  // from PreCall leaves the earlier result without contacting anybody.
  ZrRemoteDatabaseShell remote(static_cast<ZrBaseConnection*>(nullptr));
  EXPECT_EQ(remote.Test(name), 0);
  EXPECT_STREQ(name.StrGet(), "shell Remote");
  EXPECT_EQ(remote.LockWatch(nullptr, 0, nullptr, nullptr), -2998);
  EXPECT_EQ(remote.DatabaseCheck(nullptr), -2998);
  ZrInlet* inlet = reinterpret_cast<ZrInlet*>(1);
  EXPECT_EQ(remote.GetReplicationInlet(inlet), -2998);
  EXPECT_EQ(inlet, nullptr);
  PreCallProbe skipped(4002);
  skipped.SetResult(17);
  EXPECT_EQ(remote.ExecuteOperation(&skipped), 17);
  EXPECT_EQ(skipped.GetPreCallResult(), 0);
  PreCallProbe refused(-2030);
  EXPECT_EQ(remote.ExecuteOperation(&refused), -2030);
  // Without a connection nothing can be shipped.
  PreCallProbe shipped(0);
  EXPECT_EQ(remote.ExecuteOperation(&shipped), -2999);

  // The administration client answers -2998 without its shell's server.
  _ZrRemoteServerAdminClient* client = new _ZrRemoteServerAdminClient(nullptr);
  EXPECT_EQ(client->ShutDown(0), -2999);
  client->Release(client);
}

namespace {

// A connection that answers every shipped operation itself: the answer of
// the synchronous shutdown is given, every other operation answers 0, and
// a Verbose operation reports `level` in its value.
class AnsweringConnection : public ZrBaseConnection {
 public:
  int Execute(ZrBase*, ZrShellOperation* operation) override {
    const auto code = static_cast<uint32_t>(operation->OpCode());
    codes.push_back(code);
    if (code == 0x82000002) return syncAnswer;
    if (auto* verbose = dynamic_cast<ZrShellVerboseOperation*>(operation)) verbose->value_ = level;
    return 0;
  }
  int syncAnswer = 0;
  int32_t level = 0;
  std::vector<uint32_t> codes;
};

}  // namespace

TEST(RemoteServerAdminClient, ShutdownFallsBackToTheAsynchronousFormAndVerboseReadsItsValue) {
  struct ShutdownCase {
    int syncAnswer;
    int result;
    std::vector<uint32_t> codes;
  };
  const ShutdownCase shutdowns[] = {
      {0, 0, {0x82000002}},
      {-2999, 0, {0x82000002, 0x88000002}},
      {-2310, -2310, {0x82000002}},
  };
  for (const ShutdownCase& c : shutdowns) {
    AnsweringConnection connection;
    connection.syncAnswer = c.syncAnswer;
    auto* client = new _ZrRemoteServerAdminClient(&connection);
    EXPECT_EQ(client->ShutDown(5), c.result) << c.syncAnswer;
    EXPECT_EQ(connection.codes, c.codes) << c.syncAnswer;
    client->Release(nullptr);
  }
  // -1 reads the level the server reports; a set level gives 0, or the
  // refusal the server puts into the value.
  struct VerboseCase {
    int level;
    int32_t reported;
    int result;
  };
  const VerboseCase verboses[] = {{-1, 7, 7}, {3, 3, 0}, {3, -2310, -2310}};
  for (const VerboseCase& c : verboses) {
    AnsweringConnection connection;
    connection.level = c.reported;
    auto* client = new _ZrRemoteServerAdminClient(&connection);
    EXPECT_EQ(client->SetVerbose(c.level), c.result) << c.level << "/" << c.reported;
    EXPECT_EQ(connection.codes, std::vector<uint32_t>{0x8000002F});
    client->Release(nullptr);
  }
}
