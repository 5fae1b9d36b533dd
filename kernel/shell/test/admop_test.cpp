// Tests of the administration operations and the server administration
// client: registrations, the echo test on a local base, the server
// information and its rights, the module-name check, the answers of the
// base and local shells, and the client's calls before and after Connect
// with the echo test's string sizes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "recjob.h"
#include "trfixture.h"
#include "zradmop.h"
#include "zrconfig.h"
#include "zrdbshell.h"
#include "zrevlogscan.h"
#include "zrprocinfo.h"
#include "zrsadmcl.h"
#include "zrshopreg.h"
#include "zrthread.h"

namespace {

using Texts = std::vector<std::string>;

// Walks the registry list from its head and gives null for a code nobody registered.
ZrShellOperationReg* Registered(unsigned long code) {
  for (ZrShellOperationReg* at = ZrShellOperations(); at != nullptr; at = at->GetNext())
    if (at->GetOperationCode() == code) return at;
  return nullptr;
}

std::string Value(ZrParameterSet& parameters, const char* name) {
  const ZrString* value = nullptr;
  if (parameters.Find(ZrString(name), value) != 0 || value == nullptr) return "<none>";
  return value->StrGet() != nullptr ? value->StrGet() : "";
}

// A server shell that refuses administration and records module calls.
class Server : public ZrLocalServerAdminShell {
 public:
  int CheckAdministration() override { return right; }
  // Records the module and the action as "module action", such as "A_1 2", and ignores the schema
  // argument.
  int ControlFactoryModule(const ZrString& module, const ZrString&, int action) override {
    calls.push_back(std::string(module.StrGet()) + " " + std::to_string(action));
    return 0;
  }
  // A value other than the local shell's usual 0, so the server information can be seen to come
  // from this shell.
  int GetVerboseMode() override { return 3; }
  // 0 grants the right; a test sets -2310 to have it refused.
  int right = 0;
  Texts calls;
};

}  // namespace

// Takes each registered code through the life of a slot: the callback creates the operation, the
// operation is asked for its name, code and copy, and a second callback destroys it.
TEST(AdministrationOperations, RegisteredCodesAndNames) {
  const struct {
    unsigned long code;
    const char* name;
    bool clones;  // version 0
  } cases[] = {
      {0xe0000001, "Test", true},
      {0xe8000014, "Asynchronous Test", true},
      {0x40000011, "DatabaseCheck", true},
      {0x40000017, "DatabaseTruncate", true},
      {0x40000012, "ControlRecovery", true},
      {0x40000013, "ConfigureRecovery", true},
      {0x40010015, "ScanEventLog", true},
      {0x40000015, "ScanEventLog", true},
      {0x4000002d, "SetModStamps", true},
      {0x40000016, "DatabaseRecoding", true},
      {0xc000002e, "ListProcesses", false},
      {0x80000041, "fetch surrogates", true},
      {0x80000042, "user defined versioning", false},
      {0x80000043, "control factory module", true},
      {0x80000044, "database information", false},
      {0x80000046, "ServerInfo", true},
  };
  RecordingJob job;
  ZrLocalDatabaseShell shell(nullptr, nullptr);
  for (const auto& c : cases) {
    ZrShellOperationReg* registration = Registered(c.code);
    ASSERT_NE(registration, nullptr) << std::hex << c.code;
    ZrShellOperation* slot = nullptr;
    // The slot is empty here, so the callback puts a new operation into it and runs nothing.
    ASSERT_EQ(registration->GetCallback()(c.code, nullptr, &shell, job, job, &slot), 0);
    ASSERT_NE(slot, nullptr) << c.name;
    EXPECT_STREQ(slot->OpName(), c.name);
    EXPECT_EQ(slot->OpCode(), c.code);
    // A copy belongs to the caller. Three rows expect null here, and deleting null is harmless.
    ZrShellOperation* copy = slot->Clone(0);
    EXPECT_EQ(copy != nullptr, c.clones) << c.name;
    delete copy;
    // The same call with the slot now filled destroys the operation and clears the slot, so the
    // test must not delete it itself.
    EXPECT_EQ(registration->GetCallback()(c.code, nullptr, &shell, job, job, &slot), 0);
    EXPECT_EQ(slot, nullptr);
  }
  // Versions other than 0: the check and the scans refuse, the tests and
  // the stamps copy.
  ZrShellDatabaseCheckOperation check(nullptr);
  EXPECT_EQ(check.Clone(1), nullptr);
  ZrShellScanEventLogOperationV0 scan;
  EXPECT_EQ(scan.Clone(1), nullptr);
  ZrString text("x");
  ZrShellTestOperation test(&text);
  // The test operation copies for a version it has no special form for, unlike the check and the
  // scan above.
  ZrShellOperation* copy = test.Clone(3);
  EXPECT_NE(copy, nullptr);
  delete copy;
}

// The operation works on the caller's string through a pointer, so the result is read from text
// itself.
TEST(AdministrationOperations, TestOnALocalBaseAppendsLocal) {
  ZrLocalDatabaseShell shell(nullptr, nullptr);
  ZrString text("hello");
  ZrShellTestOperation test(&text);
  EXPECT_EQ(shell.ExecuteOperation(&test), 0);
  EXPECT_STREQ(text.StrGet(), "hello local");
  ZrShellTestAsyncOperation async(&text);
  EXPECT_EQ(async.IsAsynchronous(), 1);
  // The request of both carries the string; only the synchronous one has
  // a result.
  RecordingJob reply;
  // The second argument picks the direction: 1 writes the reply and 0 the request.
  EXPECT_EQ(async.StreamW(reply, 1), 0);
  EXPECT_TRUE(reply.values.empty());
}

// The name given to the constructor selects what is done, and the answers come back in the
// operation's own parameter set.
TEST(AdministrationOperations, ServerInformation) {
  Server server;
  ZrShellServerInfoOperation description(ZrString("server-description"));
  EXPECT_EQ(description.Execute(&server, nullptr), 0);
  ZrParameterSet& values = description.GetParameters();
  // The plain processor count is expected to equal the logical one, so one value serves both
  // names.
  const std::string logical = std::to_string(ZrGetNumberOfLogicalProcessors());
  EXPECT_EQ(Value(values, "numberOfProcessors"), logical);
  EXPECT_EQ(Value(values, "numberOfLogicalProcessors"), logical);
  EXPECT_EQ(Value(values, "numberOfPhysicalProcessors"), std::to_string(ZrGetNumberOfPhysicalProcessors()));
  // Depends on the configuration of the process, so only its presence is checked.
  EXPECT_NE(Value(values, "concurrencyLevel"), "<none>");
  EXPECT_EQ(Value(values, "verboseMode"), "3");
  EXPECT_NE(Value(values, "configFile"), "<none>");

  // Without "duration" the busy loop ends at once.
  for (const char* which : {"test-busy", "test-reader", "test-writer", "test-cs"}) {
    // The braces matter: with parentheses this line would declare a function taking a ZrString
    // named which.
    ZrShellServerInfoOperation busy{ZrString(which)};
    EXPECT_EQ(busy.Execute(&server, nullptr), 0) << which;
    EXPECT_EQ(Value(busy.GetParameters(), "loopCount"), "0") << which;
  }
  // A duration counts.
  ZrShellServerInfoOperation timed(ZrString("test-busy"));
  // The duration goes into the same set that later holds the loop count.
  timed.GetParameters().Set(ZrString("duration"), ZrString("2"));
  EXPECT_EQ(timed.Execute(&server, nullptr), 0);
  EXPECT_NE(Value(timed.GetParameters(), "loopCount"), "0");

  ZrShellServerInfoOperation unknown(ZrString("what"));
  // The right is granted here, so -2999 answers the unknown name and not a refusal.
  EXPECT_EQ(unknown.Execute(&server, nullptr), -2999);

  // Without the administration right nothing runs: no lock, no loop.
  server.right = -2310;
  ZrShellServerInfoOperation writer(ZrString("test-writer"));
  EXPECT_EQ(writer.Execute(&server, nullptr), -2310);
  // A missing count, and not "0", shows that the loop was never entered.
  EXPECT_EQ(Value(writer.GetParameters(), "loopCount"), "<none>");
}

// The operations that change or disclose state need the administration
// right; the others do not.
TEST(AdministrationOperations, AdministrationRight) {
  // Both shells refuse in this test, so the result does not depend on which of the two an
  // operation asks.
  class Refusing : public ZrLocalDatabaseShell {
   public:
    Refusing() : ZrLocalDatabaseShell(nullptr, nullptr) {}
    int CheckAdministration() override { return -2310; }
    // Would succeed if reached, so the counter reveals a recovery call made in spite of the
    // refusal.
    int ControlRecovery(int) override {
      ++called;
      return 0;
    }
    int called = 0;
  } database;
  Server server;
  server.right = -2310;
  ZrParameterSet parameters;
  ZrDatabaseEventList events;
  ZrShellControlRecoveryOperation recovery(1);
  ZrShellConfigureRecoveryOperation configure(1, &parameters);
  ZrShellDatabaseCheckOperation check(&parameters);
  ZrShellDatabaseTruncateOperation truncate(&parameters);
  ZrShellDatabaseRecodingOperation recoding(&parameters);
  ZrShellScanEventLogOperation scan(&events);
  ZrShellScanEventLogOperationV0 scan0;
  ZrShellSetModificationStampsOperation stamps(ZrDateTime(), 1, 2);
  ZrShellControlFactoryModuleOperation factory(ZrString("zr95x"), ZrString("s"), 1);
  ZrShellUserVersioningOperation versioning(ZrString("b"), nullptr, ZrString("m"));
  ZrShellGetDBInfoOperation information(ZrString("b"), nullptr);
  ZrShellOperation* refused[] = {&recovery, &configure, &check, &truncate, &recoding, &scan,
                                 &scan0,    &stamps,    &factory, &versioning, &information};
  // Every operation gets both shells, and the refusal has to come back as it is, not turned into
  // another code.
  for (ZrShellOperation* operation : refused)
    EXPECT_EQ(operation->Execute(&server, &database), -2310) << operation->OpName();
  // The right is checked before any effect: neither the recovery nor the module call got through
  // to a shell.
  EXPECT_EQ(database.called, 0);
  EXPECT_TRUE(server.calls.empty());
  // The test and the process list need none.
  ZrString text("t");
  ZrShellTestOperation test(&text);
  EXPECT_EQ(test.Execute(&server, &database), 0);
  ZrProcessInfoList processes;
  ZrShellListProcessesOperation list(-1, &processes);
  // -2999 is the local server shell's own answer to a process list. It is not -2310, so the
  // missing right played no part.
  EXPECT_EQ(list.Execute(&server, &database), -2999);
}

// The module name never becomes a path.
TEST(AdministrationOperations, FactoryModuleNamesAreModuleCodes) {
  // This server grants the right, so the module name alone decides each result.
  Server server;
  // Letters, digits and an underscore pass; dots, slashes and the empty name do not. The last name
  // has 36 characters, all letters and digits, so it is refused for its length.
  const struct {
    const char* module;
    int expected;
  } cases[] = {{"zr95factory", 0}, {"A_1", 0}, {"../lib", -5002}, {"a/b", -5002}, {"", -5002},
               {"x.so", -5002}, {"abcdefghijklmnopqrstuvwxyz0123456789", -5002}};
  for (const auto& c : cases) {
    ZrShellControlFactoryModuleOperation operation(ZrString(c.module), ZrString("schema"), 2);
    EXPECT_EQ(operation.Execute(&server, nullptr), c.expected) << c.module;
  }
  // Only the two accepted names reached the shell, in call order and with the action 2 passed on.
  EXPECT_EQ(server.calls, (Texts{"zr95factory 2", "A_1 2"}));
}

TEST(AdministrationOperations, AnswersOfTheBaseAndLocalShells) {
  // Overrides nothing beyond these three methods, so the operations below meet the base class's
  // own answers.
  class Base : public ZrServerAdminShell {
   public:
    unsigned long GetVersion() override { return 1; }
    int GetVerboseMode() override { return 0; }
    int GetClientName(ZrString&) override { return 0; }
  } base;
  ZrShellUserVersioningOperation versioning(ZrString("b"), nullptr, ZrString("m"));
  EXPECT_EQ(versioning.Execute(&base, nullptr), -2998);
  ZrShellControlFactoryModuleOperation factory(ZrString("m"), ZrString("s"), 0);
  EXPECT_EQ(factory.Execute(&base, nullptr), -2998);
  ZrShellGetDBInfoOperation information(ZrString("b"), nullptr);
  EXPECT_EQ(information.Execute(&base, nullptr), -2998);
  ZrShellFetchSurrogatesOperation surrogates(ZrString("b"), 5);
  EXPECT_EQ(surrogates.Execute(&base, nullptr), -2998);  // no client
  ZrLocalServerAdminShell local;
  ZrProcessInfoList processes;
  ZrShellListProcessesOperation list(-1, &processes);
  // The local shell answers a process list with -2999, where the base shell's answers above are
  // -2998.
  EXPECT_EQ(list.Execute(&local, nullptr), -2999);
}

// The version-0 scan sends the filters without a start stamp and gets
// nothing back but its result.
TEST(AdministrationOperations, EventLogScanVersions) {
  ZrDatabaseEventList events;
  ZrShellScanEventLogOperation scan(&events);
  // By default all event bits are included and none excluded, so a new scan filters nothing out.
  EXPECT_EQ(scan.include_, 0xFFFFFFFFu);
  EXPECT_EQ(scan.exclude_, 0u);
  EXPECT_EQ(scan.format_, 128000);
  const ZrStreamDesc* const* results = nullptr;
  const ZrStreamDesc* const* arguments = nullptr;
  // A table is an array of pointers ended by a null one. An empty table still needs that end mark,
  // since the loop reads the first element before testing it.
  auto names = [](const ZrStreamDesc* const* table) {
    Texts out;
    for (; *table != nullptr; ++table) out.push_back((*table)->name);
    return out;
  };
  // Sets the results table first and the arguments table second, the reverse of the order in which
  // they are checked below.
  scan.StreamDescs(results, arguments);
  EXPECT_EQ(names(arguments), (Texts{"startStamp", "startFilter", "stopFilter", "includeFilter", "excludeFilter",
                                     "requestedFormat"}));
  EXPECT_EQ(names(results), (Texts{"highestStamp", "eventList"}));
  ZrShellScanEventLogOperationV0 old;
  old.StreamDescs(results, arguments);
  EXPECT_EQ(names(arguments), (Texts{"startFilter", "stopFilter", "includeFilter", "excludeFilter", "requestedFormat"}));
  EXPECT_TRUE(names(results).empty());
}

// ---- The server administration client

TEST(ServerAdminClient, EveryCallBeforeConnectAnswersNotConnected) {
  // Never connected, so there is no implementation behind any of the calls.
  ZrServerAdminClient client;
  ZrProcessInfoList list;
  ZrProcessInfoItem item;
  ZrDateTime now;
  double seconds = 0;
  unsigned long throughput = 0;
  ZrConfig config;
  // The calls in a braced list run from left to right, and every answer is kept for the one check
  // below.
  const int answers[] = {client.ShutDown(0),
                         client.ListAllProcesses(list),
                         client.ListProcess(1, item),
                         client.KillProcess(1),
                         client.SetVerbose(1),
                         client.ChangeThreadCount(1, 1),
                         client.Debug(ZrString("x")),
                         client.GetSystemTime(now),
                         client.TestServer(10, 1, seconds, throughput),
                         client.SetServerConfiguration(config),
                         client.GetServerConfiguration(config)};
  for (int answer : answers) EXPECT_EQ(answer, -2010);
}

TEST(ServerAdminClient, ALocalBaseAnswersIllegalCall) {
  TestRoot root;
  ZrServerAdminClient client;
  // Connect may answer with a positive code, so only negative ones count as failures.
  ASSERT_GE(client.Connect(ZrString("LOCAL")), 0);
  ASSERT_NE(client.GetImplementation(), nullptr);
  ZrProcessInfoList list;
  ZrProcessInfoItem item;
  ZrDateTime now;
  double seconds = 0;
  unsigned long throughput = 0;
  const int answers[] = {client.ShutDown(0),          client.ListAllProcesses(list), client.ListProcess(1, item),
                         client.KillProcess(1),       client.SetVerbose(1),          client.ChangeThreadCount(1, 1),
                         client.Debug(ZrString("x")), client.GetSystemTime(now),
                         client.TestServer(10, 1, seconds, throughput)};
  // Once connected, the calls reach the local implementation, which answers -2998 in place of
  // -2010.
  for (int answer : answers) EXPECT_EQ(answer, -2998);
  ZrConfig config;
  // The configuration calls are the exception: on a local connection they still answer not
  // connected.
  EXPECT_EQ(client.GetServerConfiguration(config), -2010);
  EXPECT_EQ(client.SetServerConfiguration(config), -2010);
  client.Disconnect();
  // Disconnecting drops the implementation, which brings back the answer from before Connect.
  EXPECT_EQ(client.GetImplementation(), nullptr);
  EXPECT_EQ(client.ShutDown(0), -2010);
}

namespace {

// A database shell that records the length of every test string and
// answers with a string of its choice.
class EchoShell : public ZrLocalDatabaseShell {
 public:
  EchoShell() : ZrLocalDatabaseShell(nullptr, nullptr) {}
  int ExecuteOperation(ZrShellOperation* operation) override {
    // The cast is unchecked. It holds because the shell is driven only through TestServer, which
    // sends test operations.
    auto* test = static_cast<ZrShellTestOperation*>(operation);
    lengths.push_back(static_cast<long>(test->text_->Len()));
    // An empty answer leaves the text as it was sent, which stands for a perfect echo.
    if (!answer.empty()) *test->text_ = ZrString(answer.c_str());
    return code;
  }
  std::vector<long> lengths;
  std::string answer;
  int code = 0;
};

// Runs the general client's echo test over a shell supplied by the test, without a server.
class EchoClient : public _ZrLocalServerAdminClient {
 public:
  explicit EchoClient(EchoShell* shell) : _ZrLocalServerAdminClient(nullptr) {
    // The base constructor has made a shell of its own, which must go before its pointer is
    // replaced.
    delete shell_;
    shell_ = shell;
  }
  // Runs before the base destructor and takes the pointer away from it, as the EchoShell lives on
  // the test's stack and must not be deleted.
  ~EchoClient() override { shell_ = nullptr; }
  using _ZrServerAdminClient::TestServer;
  // The qualified call goes past the local client's version, which would answer -2998 and send
  // nothing.
  int TestServer(unsigned long size, unsigned long count, double& seconds, unsigned long& throughput) override {
    return _ZrServerAdminClient::TestServer(size, count, seconds, throughput);
  }
};

}  // namespace

TEST(ServerAdminClient, TestServerSendsAtMost32500Characters) {
  EchoShell shell;
  EchoClient client(&shell);
  // Starts negative, so the later check for at least 0 proves that the time was written.
  double seconds = -1;
  unsigned long throughput = 0;
  EXPECT_EQ(client.TestServer(40000, 3, seconds, throughput), 0);
  // The requested 40000 characters are cut to 32500 for each of the three calls.
  EXPECT_EQ(shell.lengths, (std::vector<long>{32500, 32500, 32500}));
  EXPECT_GE(seconds, 0.0);
  // "test" counts as an unchanged answer; anything else is lost data.
  shell.answer = "test";
  // Passes although the answer has four characters and five were asked for.
  EXPECT_EQ(client.TestServer(5, 1, seconds, throughput), 0);
  shell.answer = "TTTT";
  // Has the same length as "test", so it is the content that makes this answer lost data.
  EXPECT_EQ(client.TestServer(5, 1, seconds, throughput), -2504);
  // The first failing call ends the test and is the answer.
  shell.lengths.clear();
  // With the answer cleared the echo is correct again, leaving the code -9 as the only failure.
  shell.answer.clear();
  shell.code = -9;
  EXPECT_EQ(client.TestServer(5, 4, seconds, throughput), -9);
  // Four calls were asked for, but the test stopped after the first.
  EXPECT_EQ(shell.lengths.size(), 1u);
}

// A client names no file on a server: the re-encoding's log file key is
// dropped when the request arrives through a server's shell, and kept in
// the process.
TEST(AdministrationOperations, RecodingThroughAServerDropsTheLogFileKey) {
  // Notes what arrives at the database shell, with both parameters in one string so that a dropped
  // key and a kept one are checked together.
  class Recording : public ZrLocalDatabaseShell {
   public:
    Recording() : ZrLocalDatabaseShell(nullptr, nullptr) {}
    int DatabaseRecoding(ZrParameterSet* parameters) override {
      seen = parameters != nullptr ? Value(*parameters, "adminLogFile") + " " + Value(*parameters, "adminCacheSize")
                                   : "<no parameters>";
      return 0;
    }
    std::string seen;
  } database;
  class RemoteServer : public Server {
   public:
    // This answer is all that sets the two shells apart; the granted right is inherited.
    int IsServer() override { return 1; }
  };
  struct Case {
    bool server;
    const char* seen;
  } cases[] = {{true, "<none> 64"}, {false, "/tmp/client.log 64"}};
  for (const Case& c : cases) {
    // Each case fills a set of its own, so the first run cannot affect the second.
    ZrParameterSet parameters;
    ASSERT_EQ(parameters.Append(ZrString("adminLogFile"), ZrString("/tmp/client.log"), 0), 0);
    // A second value under the same key: the server case expects that neither of them can be found
    // afterwards.
    ASSERT_EQ(parameters.Append(ZrString("adminLogFile"), ZrString("/tmp/second.log"), 1), 0);
    ASSERT_EQ(parameters.Append(ZrString("adminCacheSize"), ZrString("64"), 0), 0);
    ZrShellDatabaseRecodingOperation recoding(&parameters);
    RemoteServer remote;
    Server local;
    ZrServerAdminShell* shell = c.server ? static_cast<ZrServerAdminShell*>(&remote) : &local;
    EXPECT_EQ(recoding.Execute(shell, &database), 0);
    EXPECT_EQ(database.seen, c.seen) << c.server;
  }
}

// A check, truncation or re-encoding without a parameter set runs with the
// defaults: its request carries an empty set (a count of 0) in place of
// the missing one; a set of the caller's goes with its entries.
TEST(AdministrationOperations, AMissingParameterSetIsSentAsAnEmptyOne) {
  ZrParameterSet given;
  ASSERT_EQ(given.Append(ZrString("adminCacheSize"), ZrString("64"), 0), 0);
  // The expected text is the entry count followed by the entries: "params 0" for none, "params 1
  // adminCacheSize=64" for the set above.
  const struct {
    unsigned long code;
    ZrParameterSet* parameters;
    const char* sent;
  } cases[] = {{0x40000011, nullptr, "params 0"}, {0x40000017, nullptr, "params 0"},
               {0x40000016, nullptr, "params 0"}, {0x40000011, &given, "params 1 adminCacheSize=64"},
               {0x40000017, &given, "params 1 adminCacheSize=64"},
               {0x40000016, &given, "params 1 adminCacheSize=64"}};
  for (const auto& c : cases) {
    // The code picks the class to build. A row with any other code would leave this null and fail
    // at the first use.
    std::unique_ptr<ZrShellOperation> operation;
    if (c.code == 0x40000011) operation.reset(new ZrShellDatabaseCheckOperation(c.parameters));
    if (c.code == 0x40000017) operation.reset(new ZrShellDatabaseTruncateOperation(c.parameters));
    if (c.code == 0x40000016) operation.reset(new ZrShellDatabaseRecodingOperation(c.parameters));
    RecordingJob request;
    EXPECT_EQ(operation->StreamW(request, 0), 0) << std::hex << c.code;
    // Compares with a list of one, so the request must carry the parameter set and nothing else.
    EXPECT_EQ(request.values, Texts{c.sent}) << std::hex << c.code;
    // No results: the reply is empty.
    RecordingJob reply;
    EXPECT_EQ(operation->StreamW(reply, 1), 0) << std::hex << c.code;
    EXPECT_TRUE(reply.values.empty()) << std::hex << c.code;
  }
}
