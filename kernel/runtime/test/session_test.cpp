// Tests of a base's connection: the server text and its settings, local
// and remote connections through the suite's test modules, the factory
// loader with its error detail and load counts, disconnecting, the queries
// of a base that is not open, and the base's records (handle, descriptions,
// encryption marks, the current-transaction scope).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "kernelstandins.h"
#include "sessionmodules.h"
#include "sessionroot.h"
#include "sessionstandins.h"
#include "zradminl.h"
#include "zrassert.h"
#include "zrbasedesc.h"
#include "zrbasehandle.h"
#include "zrbaseimpl.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrcomfac.h"
#include "zrencdesc.h"
#include "zrerrdetail.h"
#include "zrexcept.h"
#include "tempdir.h"
#include "zrinit.h"
#include "zrlockfile.h"
#include "zrlogin.h"
#include "zrparset.h"
#include "zrrepldesc.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrtrhandle.h"
#include "zrthrmgr.h"
#include "zrtypemgr.h"
#include "zrwatch.h"

namespace {

// The cast is unchecked: it holds for bases connected through the suite's test modules. A base
// without a connection gives default arguments instead of a null access.
ConnectArguments Arguments(ZrBase& base) {
  auto* connection = static_cast<RecordingConnection*>(base.GetBaseConnection());
  return connection != nullptr ? connection->arguments : ConnectArguments();
}

// The child's configuration: the test modules' directory, then `rest`.
void UseTestModules(const TempDir& dir, const std::string& rest) {
  unsetenv("ZRPATH");
  unsetenv("ZARNDEBUG");
  std::ofstream(dir / "session.cfg") << "defaultModulePath = " ZR_TEST_MODULE_DIR "\n" << rest;
  setenv("ZRINIFILE", (dir / "session.cfg").c_str(), 1);
}

std::string FactoryProtocol(ZrBase& base) {
  auto* factory = static_cast<RecordingFactory*>(base.GetConnectionFactory());
  return factory != nullptr ? factory->protocol : "<none>";
}

}  // namespace

TEST(Connect, WithoutTheRuntimeGivesNotInitialised) {
  // Checks the condition of the test: a root left behind by an earlier test would let the connect
  // below succeed.
  ASSERT_EQ(ZrBase::ZARN(), nullptr);
  ZrBase base;
  EXPECT_EQ(base.Connect(""), ERR_ZR_NOT_INITIALISED);
  EXPECT_EQ(base.GetState(), ZrBaseUnconnected);
  EXPECT_EQ(base.GetCommMode(), ZrCommNone);
}

// A local connection has an exception handler but no factory and no connection object, and asks
// the root for no module. A text after the colon, as in "LOCAL:x", does not change that.
TEST(Connect, LocalServerTextsLoadNothing) {
  SessionRoot root;
  SessionConfig settings;
  // An empty configured name turns the server "here" into the local one, so "here" and "here:svc"
  // belong in the list.
  settings.config.Set("servers\\here", "name", "");
  const char* texts[] = {"", "LOCAL", "LOCAL:x", "here", "here:svc"};
  for (const char* text : texts) {
    ZrBase base;
    ASSERT_EQ(base.Connect(text), 0) << text;
    EXPECT_EQ(base.GetState(), ZrBaseConnected) << text;
    EXPECT_EQ(base.GetCommMode(), ZrCommLocal) << text;
    EXPECT_EQ(TextOf(base.GetPhysicalServer()), "LOCAL") << text;
    EXPECT_NE(dynamic_cast<ZrLocalExcept*>(base.GetExcept()), nullptr) << text;
    EXPECT_EQ(base.GetConnectionFactory(), nullptr) << text;
    EXPECT_EQ(base.GetBaseConnection(), nullptr) << text;
    ZrString type;
    base.GetStorageType(type);
    EXPECT_EQ(TextOf(type), "ZARN");
    EXPECT_EQ(base.Disconnect(), 0) << text;
  }
  EXPECT_EQ(root.Module("remote"), nullptr);
  EXPECT_EQ(root.Module("gateway"), nullptr);
}

TEST(Connect, SecondConnectAndSecondDisconnectAreRefused) {
  SessionRoot root;
  SessionConfig settings;
  ZrBase base;
  ASSERT_EQ(base.Connect("LOCAL"), 0);
  // Kept to show that the refused connect leaves the handler in place instead of making a new one.
  ZrExcept* except = base.GetExcept();
  EXPECT_EQ(base.Connect("elsewhere"), ERR_ZR_ALREADY_CONNECTED);
  EXPECT_EQ(base.GetState(), ZrBaseConnected);
  EXPECT_EQ(base.GetCommMode(), ZrCommLocal);
  EXPECT_EQ(base.GetExcept(), except);
  // The refusal comes before any loading: a connect to "elsewhere" would otherwise have brought in
  // the communication module.
  EXPECT_EQ(root.Module("remote"), nullptr);
  EXPECT_EQ(base.Disconnect(), 0);
  EXPECT_EQ(base.GetState(), ZrBaseUnconnected);
  EXPECT_EQ(base.GetCommMode(), ZrCommNone);
  EXPECT_EQ(base.GetExcept(), nullptr);
  EXPECT_EQ(base.Disconnect(), ERR_ZR_NOT_CONNECTED);
}

TEST(Connect, ProtocolEndsAtDollarElseAtAt) {
  SessionRoot root;
  SessionConfig settings;
  // A dollar sign takes precedence wherever it stands: "a@b$c" splits into "a@b" and "c", and
  // "p$q@r" into "p" and "q@r". Without one the at sign splits, so "sql@db" gives "sql" and "db".
  // The host may be empty, as in "x$".
  struct Case { const char* text; const char* protocol; const char* host; } cases[] = {
      {"a@b$c", "a@b", "c"}, {"p$q@r", "p", "q@r"}, {"sql@db", "sql", "db"}, {"x$", "x", ""}};
  for (const Case& c : cases) {
    ZrBase base;
    ASSERT_EQ(base.Connect(c.text), 0) << c.text;
    EXPECT_EQ(base.GetCommMode(), ZrCommRemote) << c.text;
    EXPECT_EQ(FactoryProtocol(base), c.protocol) << c.text;
    ConnectArguments got = Arguments(base);
    EXPECT_EQ(got.host, c.host) << c.text;
    // Nothing is configured for these servers, so this and the next four values are the defaults;
    // -9999 is the time-out handed on when none is set.
    EXPECT_EQ(got.client, "client") << c.text;
    EXPECT_EQ(got.service, "zarn") << c.text;
    EXPECT_EQ(got.protocol, "tcp") << c.text;
    EXPECT_EQ(got.timeOut, -9999) << c.text;
    EXPECT_EQ(got.checkSums, 0) << c.text;
    EXPECT_NE(dynamic_cast<RecordingExcept*>(base.GetExcept()), nullptr) << c.text;
    ZrString type;
    base.GetStorageType(type);
    EXPECT_EQ(TextOf(type), "TESTPROTOCOL");
    EXPECT_EQ(base.Disconnect(), 0);
    EXPECT_EQ(base.GetConnectionFactory(), nullptr);
    EXPECT_EQ(base.GetBaseConnection(), nullptr);
    EXPECT_TRUE(base.GetPhysicalServer().IsEmpty());
  }
  // A text with a protocol part goes through the gateway module, and the communication module is
  // not touched.
  EXPECT_NE(root.Module("gateway"), nullptr);
  EXPECT_EQ(root.Module("remote"), nullptr);
}

TEST(Connect, NativeHostsGoThroughTheCommunicationModule) {
  SessionRoot root;
  SessionConfig settings;
  ZrBase base;
  // The text has neither "$" nor "@", so the whole of it is the host and the protocol is the
  // native "ZARN".
  ASSERT_EQ(base.Connect("srv"), 0);
  EXPECT_EQ(FactoryProtocol(base), "ZARN");
  EXPECT_EQ(Arguments(base).host, "srv");
  EXPECT_EQ(TextOf(base.GetServer()), "srv");
  EXPECT_EQ(TextOf(base.GetPhysicalServer()), "srv");
  EXPECT_NE(root.Module("remote"), nullptr);
}

TEST(Connect, SettingsComeFromTheServerThenThePhysicalServerThenTheTop) {
  SessionRoot root;
  SessionConfig settings;
  // Traced for "alias": the name leads to "phys". The client name stands in both sections and the
  // alias wins; service and time-out come from "phys", where the service wins over the top level;
  // protocol and checksums stand at the top level alone.
  settings.config.Set("servers\\alias", "name", "phys")
      .Set("servers\\alias", "clientName", "fromAlias")
      .Set("servers\\phys", "service", "physService")
      .Set("servers\\phys", "clientName", "fromPhys")
      .Set("servers\\phys", "timeOut", "30")
      .Set("", "protocol", "udp")
      .Set("", "useCheckSums", "1")
      .Set("", "service", "topService");
  ZrBase base;
  ASSERT_EQ(base.Connect("alias"), 0);
  ConnectArguments got = Arguments(base);
  EXPECT_EQ(got.host, "phys");
  EXPECT_EQ(got.client, "fromAlias");
  EXPECT_EQ(got.service, "physService");
  EXPECT_EQ(got.protocol, "udp");
  EXPECT_EQ(got.timeOut, 30);
  EXPECT_EQ(got.checkSums, 1);
  // The service was found in the section of "phys", not in that of the alias, and the qualified
  // name does not show it.
  EXPECT_EQ(TextOf(base.GetQualifiedPhysicalServer()), "phys");
  base.Disconnect();

  // A service in the text wins over every setting; a client name other
  // than "client" is kept.
  ZrBase named;
  // Set before the connect, which would otherwise take "fromAlias" from the settings, as the first
  // base did.
  named.SetClientName("mine");
  ASSERT_EQ(named.Connect("alias:svc"), 0);
  EXPECT_EQ(Arguments(named).service, "svc");
  EXPECT_EQ(Arguments(named).client, "mine");
  named.Disconnect();

  // Without any subsection the top level answers.
  ZrBase plain;
  ASSERT_EQ(plain.Connect("other"), 0);
  EXPECT_EQ(Arguments(plain).service, "topService");
  EXPECT_EQ(Arguments(plain).client, "client");
  EXPECT_EQ(Arguments(plain).timeOut, -9999);
}

TEST(Connect, EmptyClientNameTakesTheRootsDefault) {
  SessionRoot root;
  SessionConfig settings;
  root->SetDefaultClientName("defaultClient");
  ZrBase base;
  // An empty name is a case of its own: it is replaced by the root's default, and the base keeps
  // the replacement as its own client name.
  base.SetClientName("");
  ASSERT_EQ(base.Connect("srv"), 0);
  EXPECT_EQ(Arguments(base).client, "defaultClient");
  EXPECT_EQ(TextOf(base.GetClientName()), "defaultClient");
}

TEST(Connect, ADictionaryTalksTheNativeProtocolToTheWholeServer) {
  SessionRoot root;
  SessionConfig settings;
  ZrClassDict dictionary;
  // The same text on a plain base would mean protocol "a" and host "b". A dictionary does not
  // split it, so "a$b" arrives whole as the host.
  ASSERT_EQ(dictionary.Connect("a$b"), 0);
  EXPECT_EQ(FactoryProtocol(dictionary), "ZARN");
  EXPECT_EQ(Arguments(dictionary).host, "a$b");
  EXPECT_EQ(root.Module("gateway"), nullptr);
}

namespace {

// Whether libzr95remote.so lies in the directory of libzr95found.so.
bool CommunicationLibraryBuilt() {
  Dl_info info{};
  // dladdr finds the shared object that holds ZARN_assert, and with it the path the foundation
  // library was loaded from. If that cannot be found, the library counts as not built.
  if (dladdr(reinterpret_cast<void*>(&ZARN_assert), &info) == 0 || info.dli_fname == nullptr) return false;
  std::string path = info.dli_fname;
  // Keeps the directory with its slash. For a path without a slash, find_last_of gives npos, and
  // adding 1 wraps to 0, so the bare file name is looked up in the working directory.
  path = path.substr(0, path.find_last_of('/') + 1) + "libzr95remote.so";
  // Tests that the file exists, not that it can be loaded.
  return access(path.c_str(), F_OK) == 0;
}

}  // namespace

TEST(Connect, MissingGatewayFailsWithADetailNamingIt) {
  SessionRoot root;
  // With false the gateway cannot be loaded, whereas the default settings of the other tests find
  // it.
  SessionConfig settings(false);
  ZrBase base;
  EXPECT_EQ(base.Connect("x$h"), ERR_ZR_COULD_NOT_LOAD_MODULE);
  EXPECT_EQ(base.GetState(), ZrBaseUnconnected);
  EXPECT_EQ(base.GetCommMode(), ZrCommNone);
  EXPECT_EQ(base.GetConnectionFactory(), nullptr);
  EXPECT_EQ(base.GetBaseConnection(), nullptr);
  // The details belong to the thread, not to the base, so the same pointer serves for the second
  // connect further down.
  ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails();
  ASSERT_NE(details, nullptr);
  ASSERT_EQ(details->GetCount(), 1u);
  EXPECT_EQ(TextOf(details->Get(0)->name), "gateway");
  EXPECT_EQ(TextOf(details->Get(0)->text), "Korvex SQL Object Factory");

  // The next connect starts with no details; the native module is named
  // after its own code when it cannot be loaded. Once the communication
  // library lies beside the foundation library it loads, and its factory
  // makes the connection; the connect then fails in the transport (nothing
  // listens on port 1), without a detail, and the base stays unconnected.
  ZrBase other;
  if (CommunicationLibraryBuilt()) {
    const int result = other.Connect("127.0.0.1:1");
    EXPECT_LT(result, 0);
    // The failure must not be one of the loader's: the module was found and its entry obtained,
    // and the error came later.
    EXPECT_NE(result, ERR_ZR_COULD_NOT_LOAD_MODULE);
    EXPECT_NE(result, ERR_ZR_COULD_NOT_GET_ENTRY);
    EXPECT_EQ(other.GetState(), ZrBaseUnconnected);
    EXPECT_EQ(other.GetConnectionFactory(), nullptr);
    // The detail left by the gateway failure has been cleared, and the transport error added none.
    EXPECT_EQ(details->GetCount(), 0u);
    return;
  }
  EXPECT_EQ(other.Connect("127.0.0.1:1"), ERR_ZR_COULD_NOT_LOAD_MODULE);
  // One detail, not two: the one naming the gateway was removed when this connect began.
  ASSERT_EQ(details->GetCount(), 1u);
  EXPECT_EQ(TextOf(details->Get(0)->name), "remote");
  EXPECT_EQ(TextOf(details->Get(0)->text), "Korvex client/server communication");
}

TEST(Connect, AFailedConnectionLeavesNoFactory) {
  SessionRoot root;
  SessionConfig settings;
  ZrBase base;
  // The test connection fails for this host after its module has been loaded. What the attempt had
  // set up has to be undone, so state, mode, factory, connection and handler are checked one by
  // one.
  EXPECT_EQ(base.Connect("unreachable"), ERR_ZR_LINK_BROKEN);
  EXPECT_EQ(base.GetState(), ZrBaseUnconnected);
  EXPECT_EQ(base.GetCommMode(), ZrCommNone);
  EXPECT_EQ(base.GetConnectionFactory(), nullptr);
  EXPECT_EQ(base.GetBaseConnection(), nullptr);
  EXPECT_EQ(base.GetExcept(), nullptr);
  // The base can connect again afterwards.
  EXPECT_EQ(base.Connect("reachable"), 0);
}

TEST(Connect, TwoBasesLoadTheModuleOnceAndCountItTwice) {
  SessionRoot root;
  SessionConfig settings;
  ZrBase first;
  ZrBase second;
  ASSERT_EQ(first.Connect("one"), 0);
  ZrLoadableModule* module = root.Module("remote");
  ASSERT_NE(module, nullptr);
  void* entry = nullptr;
  ASSERT_EQ(module->GetEntry("TestFactories", entry), 0);
  // The library's count of factories made; a test before this one in the
  // process may have made some, with the library still mapped.
  auto factories = reinterpret_cast<int (*)()>(entry);
  const int afterFirst = factories();
  EXPECT_GE(afterFirst, 1);
  ASSERT_EQ(second.Connect("two"), 0);
  EXPECT_EQ(root.Module("remote"), module);
  EXPECT_TRUE(module->IsLoaded());
  EXPECT_EQ(module->GetCount(), 2);
  void* again = nullptr;
  ASSERT_EQ(module->GetEntry("TestFactories", again), 0);
  EXPECT_EQ(again, entry);  // one library
  EXPECT_EQ(factories(), afterFirst + 1);  // one factory per base
  first.Disconnect();
  second.Disconnect();
  EXPECT_EQ(module->GetCount(), 2);  // the module stays under the manager's count
}

TEST(ConnectionFactory, KernelBodiesAnswerNotServed) {
  // Calls that the recording class leaves to the kernel's base class show the default answers:
  // null, or not implemented.
  RecordingFactory factory(ZrString("ZARN"));
  EXPECT_EQ(factory.MakeServerAdminClient(nullptr), nullptr);
  ZrBaseConnection connection;
  EXPECT_EQ(connection.IsSecure(), 0);
  int16_t id = 0;
  EXPECT_EQ(connection.OpenDatabase("db", id, 0, "db", 0, 0, nullptr, nullptr), ERR_ZR_NOT_IMPLEMENTED);
  // Starts as a non-null marker, so the null at the end proves that a refused request still clears
  // its output.
  ZrParameterSet* out = reinterpret_cast<ZrParameterSet*>(1);
  EXPECT_EQ(connection.Request(ZR_REQUEST_INDEX_AVAILABILITY, 11, nullptr, out), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(out, nullptr);
}

// ---- The queries of a base that is not open

TEST(BaseQueries, AConnectedBaseThatIsNotOpenAnswersNotOpen) {
  SessionRoot root;
  SessionConfig settings;
  ZrBase base;
  // The base is connected but not opened: the queries that need a database have to say so instead
  // of reaching for one.
  ASSERT_EQ(base.Connect(""), 0);
  ZrDateTime time;
  ZrString name;
  short id = 0;
  // Start at 7 so that the sum of 0 below proves that GetSchemaVersion clears its three outputs
  // even when it fails.
  unsigned short a = 7, b = 7, c = 7;
  unsigned long format = 0, second = 0;
  ZrObjId next;
  EXPECT_EQ(base.GetDictModificationTime(time), ERR_ZR_NOT_OPEN);
  EXPECT_EQ(base.GetCreationTime(time), ERR_ZR_NOT_OPEN);
  EXPECT_EQ(base.GetCurrentUser(name, id), ERR_ZR_NOT_OPEN);
  EXPECT_EQ(base.GetCurrentUser(id), ERR_ZR_NOT_OPEN);
  EXPECT_EQ(base.Lock(nullptr), ERR_ZR_NOT_OPEN);
  EXPECT_EQ(base.Unlock(nullptr), ERR_ZR_NOT_OPEN);
  EXPECT_EQ(base.GetNextObjectInfo(nullptr, 0), ERR_ZR_NOT_OPEN);
  EXPECT_EQ(base.GetDBVersion(format, second), ERR_ZR_NOT_OPEN);
  EXPECT_EQ(base.SetNextSurr(next), ERR_ZR_NOT_OPEN);
  EXPECT_EQ(base.SetFileSizeLimit(1, 1), ERR_ZR_NOT_OPEN);
  EXPECT_EQ(base.CheckIndexAvailability("C", "i"), ERR_ZR_NOT_OPEN);
  EXPECT_EQ(base.CheckIndexServiceAvailability("s"), ERR_ZR_NOT_OPEN);
  EXPECT_EQ(base.GetSchemaVersion(a, b, c), ERR_ZR_NOT_OPEN);
  EXPECT_EQ(a + b + c, 0);
  ZrClientId client(3, 4);
  EXPECT_EQ(base.GetClientName(name, client, 0), ERR_ZR_NOT_OPEN);
  // Returns a number, not an error code, so a base that is not open reports 0 clients.
  EXPECT_EQ(base.GetNumClients(), 0);
  // This call and the next two do not answer with the not-open error: they are discontinued, not
  // allowed on this base, and not implemented.
  EXPECT_EQ(base.MapName("a", "b", name), ERR_ZR_DISCONTINUED);
  EXPECT_EQ(base.Execute(nullptr), ERR_ZR_ILLEGAL_CALL);
  EXPECT_EQ(base.AdjustServerThreads(1), ERR_ZR_NOT_IMPLEMENTED);
  char host[64] = "";
  // The host name needs a connection but no open database. After the disconnect below the same
  // call gives the not-connected error.
  EXPECT_EQ(base.GetHostName(host, sizeof host), 0);
  EXPECT_NE(host[0], 0);
  EXPECT_EQ(base.ChangeOpenMode(1), ERR_ZR_NO_PERMISSION);
  base.Disconnect();
  EXPECT_EQ(base.GetHostName(host, sizeof host), ERR_ZR_NOT_CONNECTED);
}

// Runs without a root: the constructor alone has to provide the type manager, the implementation
// record and these defaults.
TEST(BaseQueries, ConstructedBaseDefaults) {
  ZrBase base;
  EXPECT_EQ(base.GetDBid(), -1);
  EXPECT_EQ(base.GetLinkCount(), 1);
  EXPECT_EQ(base.OpenDictWithFactory(), 1);
  ASSERT_NE(base.GetTypeMgr(), nullptr);
  EXPECT_EQ(base.GetTypeMgr()->GetVersion(), 5);
  EXPECT_NE(base.GetBaseImpl(), nullptr);
  EXPECT_EQ(base.GetAdmin(), nullptr);
  EXPECT_EQ(base.IsWorkspace(), 0);
  EXPECT_EQ(base.GetDictionary(), nullptr);
  // The exception manager handed out is the implementation record itself, not a separate object.
  EXPECT_EQ(base.GetExcMgr(1), base.GetBaseImpl());
  EXPECT_EQ(base.GetPendingRate(), 0);
  // Setting adds bits and resetting removes them: 0x5 without 0x1 leaves 0x4.
  base.SetRunningMode(0x5);
  base.ResetRunningMode(0x1);
  EXPECT_EQ(base.GetRunningMode(), 0x4);
  // A non-zero value is stored as 1, so the answer can be compared with 1.
  base.SetBeTypeSafe(9);
  EXPECT_EQ(base.BeTypeSafe(), 1);
  // A specification that asks for nothing evaluates to null, as if none had been given; one with a
  // watch mode comes back unchanged.
  ZrWatchSpec empty;
  EXPECT_EQ(base.EvalWatch(&empty), nullptr);
  ZrWatchSpec some;
  some.watchMode = 2;
  EXPECT_EQ(base.EvalWatch(&some), &some);
  // The mark is a special pointer value that stands for "no specification". It has to be
  // recognised before the pointer is followed, since no object lies behind it.
  EXPECT_EQ(base.EvalWatch(reinterpret_cast<const ZrWatchSpec*>(ZR_NO_SPEC_MARK)), nullptr);
  EXPECT_EQ(base.EvalLock(reinterpret_cast<const ZrLockSpec*>(ZR_NO_SPEC_MARK)), nullptr);
  // Starts at 5 so that the 0 below proves that the call sets it.
  short id = 5;
  EXPECT_EQ(base.GetDatabaseId(nullptr, id, 0), 0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(base.GetDatabaseId(&base, id, 0), 0);
  // Another object with equal names counts as the same database, so its id is 0 as well, without a
  // look into a directory.
  ZrBase same;  // both without a logical name
  EXPECT_EQ(base.GetDatabaseId(&same, id, 0), 0);
  TestBase other;
  other.SetLogicalName("elsewhere");
  // The directory of a base without a database cannot be read.
  EXPECT_EQ(base.GetDatabaseId(&other, id, 0), ERR_ZR_NOT_OPEN);
}

// ---- Base records

TEST(BaseHandle, EmptyUnlessTheBaseIsOpenAndGoneAfterItsClose) {
  SessionRoot root;
  ZrBaseHandle none(nullptr);
  EXPECT_EQ(none.GetBase(), nullptr);
  TestBase base;
  ASSERT_EQ(base.Connect("srv"), 0);
  // A handle needs the entry that the open makes in the root's list. Taken while the base is
  // merely connected it stays empty.
  ZrBaseHandle connected(&base);
  EXPECT_EQ(connected.GetEntry(), nullptr);
  EXPECT_EQ(connected.GetBase(), nullptr);
  ASSERT_EQ(base.Open("db", 0, nullptr, 1), 0);
  ZrBaseHandle open;
  open = &base;
  EXPECT_EQ(open.GetBase(), &base);
  // The copy refers to the same list entry, so clearing that entry on close empties both handles
  // at once.
  ZrBaseHandle copy = open;
  base.Close();  // the root keeps the entry, cleared
  EXPECT_EQ(open.GetBase(), nullptr);
  EXPECT_EQ(copy.GetBase(), nullptr);
}

// How a base's list entry fares at the base's close: kept (cleared), or
// freed with the base.
struct FreedEntryCase {
  const char* what;
  unsigned short destroy;
  ZrCommMode mode;
};
const FreedEntryCase kFreedEntryCases[] = {
    {"entries kept", 0, ZrCommLocal},
    {"destroyHandleItems on", 1, ZrCommLocal},
    {"a server-side base", 0, ZrCommServer},
};

// Opens one more base of that mode ("later0", "later1", ...): it gets a
// list entry of its own, maybe in memory that a freed entry left.
void OpenLater(std::vector<std::unique_ptr<TestBase>>& later, ZrCommMode mode) {
  later.emplace_back(new TestBase);
  later.back()->commMode = mode;
  ASSERT_EQ(later.back()->Connect("srv"), 0);
  ASSERT_EQ(later.back()->Open(("later" + std::to_string(later.size() - 1)).c_str(), 0, nullptr, 1), 0);
}

// A handle never reads an entry the root's list no longer holds: not when
// the entry was freed with its base (a server-side base, or with
// destroyHandleItems on), not when a later base's entry took its place in
// memory, and not after the root itself is gone.
TEST(BaseHandle, AHandleWhoseEntryWasFreedFindsNoBase) {
  for (const FreedEntryCase& c : kFreedEntryCases) {
    SessionRoot root;
    ZrDestroyHandleItems() = c.destroy;
    ZrBaseHandle handle;
    {
      TestBase gone;
      gone.commMode = c.mode;
      ASSERT_EQ(gone.Connect("srv"), 0);
      ASSERT_EQ(gone.Open("first", 0, nullptr, 1), 0);
      handle = &gone;
      ASSERT_EQ(handle.GetBase(), &gone) << c.what;
      gone.Close();
      EXPECT_EQ(handle.GetBase(), nullptr) << c.what;
    }
    // Later bases get entries of their own, in memory the freed one may
    // have left: the old handle finds none of them.
    std::vector<std::unique_ptr<TestBase>> later;
    for (int i = 0; i < 4; ++i) {
      ASSERT_NO_FATAL_FAILURE(OpenLater(later, c.mode));
      EXPECT_EQ(handle.GetBase(), nullptr) << c.what << " " << i;
      ZrBaseHandle fresh(later.back().get());
      EXPECT_EQ(fresh.GetBase(), later.back().get()) << c.what << " " << i;
    }
    ZrBaseHandle kept(later.front().get());
    for (auto& base : later) base->Close();
    EXPECT_EQ(kept.GetBase(), nullptr) << c.what;
    ZrDestroyHandleItems() = 0;
  }
  // The root's list goes with the root: a handle taken before finds nothing.
  ZrBaseHandle outlived;
  {
    SessionRoot root;
    auto* base = new TestBase;  // the root closes and deletes it
    ASSERT_EQ(base->Connect("srv"), 0);
    ASSERT_EQ(base->Open("db", 0, nullptr, 1), 0);
    outlived = base;
    ASSERT_EQ(outlived.GetBase(), base);
  }
  EXPECT_EQ(outlived.GetBase(), nullptr);
  SessionRoot again;
  EXPECT_EQ(outlived.GetBase(), nullptr);
}

// A database that two databases reference is one base of the process,
// their child each with a link of its own: closing the children of one
// releases that link only, and the base stays open for the other until it
// closes its children too.
TEST(BaseChildren, AChildSharedWithAnotherParentStaysOpenForIt) {
  SessionRoot root;
  auto* shared = new TestBase;
  ASSERT_EQ(shared->Connect(""), 0);
  ASSERT_EQ(shared->Open("shared", 0, nullptr, 1), 0);
  ASSERT_EQ(root->AddLink(shared), 2);
  TestBase first, second;
  for (TestBase* parent : {&first, &second}) {
    ASSERT_EQ(parent->Connect("srv"), 0);
    ASSERT_NE(parent->GetChildren().Append(shared, shared->GetState()), nullptr);
  }
  EXPECT_EQ(first.CloseAllChildren(), 0);
  EXPECT_EQ(first.GetChildren().First(), nullptr);
  EXPECT_EQ(shared->GetState(), ZrBaseOpened);
  EXPECT_EQ(shared->closes, 0);
  EXPECT_EQ(shared->GetLinkCount(), 1);
  EXPECT_EQ(second.FindChild("", "shared"), shared);
  EXPECT_EQ(second.CloseAllChildren(), 0);
  EXPECT_EQ(second.GetChildren().First(), nullptr);
  EXPECT_EQ(shared->GetState(), ZrBaseConnected);
  EXPECT_EQ(shared->closes, 1);
  // Closed, it has left the root's list: it is ours to delete.
  delete shared;
}

// A transaction resource handle finds its resource's base through the base
// handle of the root's item: once the base's entry is freed (a server-side
// base, or with destroyHandleItems on) the handle finds no base, while the
// item still names the resource.
TEST(TransactionResourceHandle, FindsNoBaseOnceTheBasesEntryWasFreed) {
  for (const FreedEntryCase& c : kFreedEntryCases) {
    SessionRoot root;
    ZrDestroyHandleItems() = c.destroy;
    TestBase base;
    base.commMode = c.mode;
    ASSERT_EQ(base.Connect("srv"), 0);
    ASSERT_EQ(base.Open("db", 0, nullptr, 1), 0);
    StandInResource resource(&base);
    ASSERT_EQ(ZrBase::ZARN()->AddTransRes(&resource, nullptr), 0);
    ZrTransactionResourceHandle handle;
    handle = &resource;
    ASSERT_EQ(handle.GetBase(), &base) << c.what;
    base.Close();
    // Bases opened later may take the freed entry's memory.
    std::vector<std::unique_ptr<TestBase>> later;
    for (int i = 0; i < 4; ++i) {
      ASSERT_NO_FATAL_FAILURE(OpenLater(later, c.mode));
      EXPECT_EQ(handle.GetBase(), nullptr) << c.what << " " << i;
    }
    EXPECT_EQ(handle.GetTransactionResource(), &resource) << c.what;
    for (auto& opened : later) opened->Close();
    EXPECT_EQ(ZrBase::ZARN()->RemoveTransRes(&resource, 0), 0);
    ZrDestroyHandleItems() = 0;
  }
}

TEST(BaseDesc, ImplementationsAnswer) {
  // A description over a null base gives neutral answers instead of failing: state 0, id -1, no
  // links, empty texts and the null time.
  ZrBaseDescImpl none(nullptr);
  EXPECT_EQ(none.GetState(), 0);
  EXPECT_EQ(none.GetDBid(), -1);
  EXPECT_EQ(none.GetLinkCount(), 0);
  EXPECT_TRUE(none.GetServer().IsEmpty());
  EXPECT_EQ(none.GetDictTimestamp().Compare(ZrDateTime::Null()), 0);

  SessionRoot root;
  ZrBase base;
  ASSERT_EQ(base.Connect("LOCAL:x"), 0);
  base.SetDBid(12);
  ZrBaseDescImpl over(&base);
  EXPECT_EQ(over.GetState(), ZrBaseConnected);
  EXPECT_EQ(over.GetDBid(), 12);
  // The part after the colon is not kept in the server name: "LOCAL:x" is reported as "LOCAL".
  EXPECT_EQ(TextOf(over.GetServer()), "LOCAL");
  EXPECT_EQ(TextOf(over.GetPhysicalServer()), "LOCAL");
  EXPECT_EQ(TextOf(over.GetClientName()), "client");
  EXPECT_EQ(over.GetLinkCount(), 1);

  ZrBaseDescDummy dummy;
  EXPECT_EQ(dummy.GetDBid(), -1);
  EXPECT_EQ(dummy.GetState(), 0);
  ZrString server("srv");
  ZrString logical("db");
  // This form knows the two names it was given; its other answers are those of an empty
  // description.
  ZrBaseNameDesc named(server, logical);
  EXPECT_EQ(TextOf(named.GetServer()), "srv");
  EXPECT_EQ(TextOf(named.GetLogicalName()), "db");
  EXPECT_TRUE(named.GetDbName().IsEmpty());
  EXPECT_EQ(named.GetDBid(), -1);
}

TEST(BaseImpl, MarksForRecodingGoToTheRecodingDescriptionFirst) {
  ZrBase base;
  ZrBaseImpl& impl = *base.GetBaseImpl();
  EXPECT_EQ(impl.IsEncrypted(), 0);
  // Marking needs a description to carry the mark and fails without one, while unmarking has
  // nothing to do and succeeds.
  EXPECT_EQ(impl.MarkForRecoding(), ERR_ZR_NO_ENCRYPTION_DESC);
  EXPECT_EQ(impl.UnmarkForRecoding(), 0);

  // The record takes over the description, which the test does not delete. Having one does not yet
  // mean encrypted; the flag set by the marking below does.
  impl.SetEncryptionDesc(new ZrEncryptionDesc("", "XOR", "k", 1, nullptr));
  EXPECT_EQ(impl.IsEncrypted(), 0);
  ASSERT_EQ(impl.MarkForRecoding(), 0);
  EXPECT_EQ(impl.IsEncrypted(), 1);
  EXPECT_EQ(impl.GetEncryptionDesc()->GetFlags(), 1u);

  impl.SetRecodingDesc(new ZrEncryptionDesc("", "BF", "kk", 2, nullptr));
  EXPECT_EQ(impl.IsEncrypted(), 0);  // the recoding description decides
  ASSERT_EQ(impl.MarkForRecoding(), 0);
  // The mark went to the recoding description, since one is there now. The one below it keeps the
  // flag it got earlier.
  EXPECT_EQ(impl.GetRecodingDesc()->GetFlags(), 1u);
  EXPECT_EQ(impl.IsEncrypted(), 1);
  EXPECT_EQ(impl.UnmarkForRecoding(), 0);
  EXPECT_EQ(impl.IsEncrypted(), 0);
  // Unmarking cleared the recoding description alone; the mark of the encryption description is
  // still there.
  EXPECT_EQ(impl.GetEncryptionDesc()->GetFlags(), 1u);

  // Without a recoding description the encryption description decides again, and its mark has
  // survived, so the base counts as encrypted.
  impl.SetRecodingDesc(nullptr);
  EXPECT_EQ(impl.IsEncrypted(), 1);
}

TEST(BaseImpl, CurrentTransactionScopeRestoresThePreviousOne) {
  SessionRoot root;
  // Needed for the whole test: under the default behaviour SetCurrentTransaction does nothing, and
  // the scopes would have nothing to restore.
  root->SetTransactionBehavior(ZrMultipleTransactions);
  // Made-up addresses that are compared but not dereferenced.
  auto* outer = reinterpret_cast<ZrTransaction*>(0x1000);
  auto* inner = reinterpret_cast<ZrTransaction*>(0x2000);
  root->SetCurrentTransaction(outer);
  {
    ZrCurrentTransactionScope scope(inner);
    EXPECT_EQ(root->CurrentTransaction(), inner);
    {
      // A scope without an argument sets no current transaction for its length; its end brings
      // inner back, not outer, so scopes can be nested.
      ZrCurrentTransactionScope none;
      EXPECT_EQ(root->CurrentTransaction(), nullptr);
    }
    EXPECT_EQ(root->CurrentTransaction(), inner);
  }
  EXPECT_EQ(root->CurrentTransaction(), outer);
  // The slot belongs to the thread and outlasts this test, so the made-up pointer must not stay in
  // it.
  root->SetCurrentTransaction(nullptr);
}

// ---- Under the started runtime

TEST(Connect, UnderTheStartedRuntime) {
  TempDir dir;
  std::string text = InChild([&] {
    UseTestModules(dir, "[servers\\srv]\nservice = 4711\ntimeOut = 12\n");
    std::string out;
    if (InitZARN(ZrSingleTransaction, "app", 0) != 1) return std::string("<no start>");
    {
      ZrBase local;
      out += std::to_string(local.Connect("LOCAL:x")) + " ";
      out += local.ThreadMgr() != nullptr &&
                     local.ThreadMgr()->GetConcurrencyLevel() == ZrRoot::ThreadMgr()->GetConcurrencyLevel()
                 ? "locks "
                 : "no-locks ";
      ZrBase remote;
      out += std::to_string(remote.Connect("srv")) + " ";
      ConnectArguments got = Arguments(remote);
      out += got.service + " " + std::to_string(got.timeOut) + " " + got.client + " ";
      out += TextOf(remote.GetQualifiedPhysicalServer()) + " ";
      out += std::to_string(remote.Connect("srv")) + " ";
      out += std::to_string(remote.Disconnect()) + " ";
      out += std::to_string(local.Disconnect()) + " ";
    }
    return out + std::to_string(DeinitZARN());
  });
  EXPECT_EQ(text, "0 locks 0 4711 12 app srv:4711 -2009 0 0 0");
}

// A connection's threads end with it, and one of them may be waiting for
// the base's lock to hand on a broadcast of the server: the disconnect ends
// the connection after it let the base's sections go, so that the waiting
// thread delivers and ends instead of waiting for ever.
TEST(Connect, AConnectionEndsAfterTheBaseLetItsSectionsGo) {
  TempDir dir;
  std::string text = InChild([&] {
    UseTestModules(dir, "[servers\\srv]\nservice = 4711\n");
    if (InitZARN(ZrMultipleTransactions, "app", 1) < 0) return std::string("<no start>");
    std::string out;
    {
      ZrBase remote;
      out += "connect " + std::to_string(remote.Connect("srv"));
      auto* connection = static_cast<RecordingConnection*>(remote.GetBaseConnection());
      std::atomic<bool> delivered{false};
      std::thread watcher;
      connection->onEnd = [&] {
        watcher = std::thread([&] {
          MTXChecker guard("test watcher", 0, &remote);
          delivered = true;
        });
        // A bound for the failing case only: the thread takes the lock at
        // once when it is free.
        for (int i = 0; i < 500 && !delivered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out += std::string(" delivered before the end ") + (delivered ? "yes" : "no");
      };
      out += " disconnect " + std::to_string(remote.Disconnect());
      if (watcher.joinable()) watcher.join();
    }
    return out + " " + std::to_string(DeinitZARN());
  });
  EXPECT_EQ(text, "connect 0 delivered before the end yes disconnect 0 0");
}

// The remote forms of a base reach its connection: the secure channel (on
// connect with the server's own module and type), the forced operations of
// a closed base by the mapped name, and the external backup by mode.
TEST(Connect, RemoteFormsGoThroughTheConnection) {
  TempDir dir;
  std::string text = InChild([&] {
    UseTestModules(dir, "[servers\\srv]\nservice = 4711\n");
    std::string out;
    if (InitZARN(ZrSingleTransaction, "app", 0) != 1) return std::string("<no start>");
    {
      ZrBase remote;
      out += "connect " + std::to_string(remote.Connect("srv"));
      auto* connection = static_cast<RecordingConnection*>(remote.GetBaseConnection());
      out += " start " + std::to_string(remote.StartSecureCommunication("cipher", "tls", nullptr));
      out += " secure " + std::to_string(connection->IsSecure());
      out += " end " + std::to_string(remote.EndSecureCommunication());
      out += " force " + std::to_string(remote.ForceNoRecovery("db"));
      out += " " + std::to_string(remote.ForceDisableReplication("db"));
      out += " backup " + std::to_string(remote.BeginExternalBackup());
      out += " " + std::to_string(remote.IsExternalBackupRunning());
      out += " " + std::to_string(remote.EndExternalBackup());
      out += " | " + connection->calls;
      out += " | " + std::to_string(remote.Disconnect());
      // Secure communication on connect, and a refusal that disconnects.
      remote.GetBaseImpl()->SetFlags(remote.GetBaseImpl()->GetFlags() | ZR_BASEIMPL_SECURE_ON_CONNECT);
      out += " again " + std::to_string(remote.Connect("srv"));
      connection = static_cast<RecordingConnection*>(remote.GetBaseConnection());
      out += " " + (connection != nullptr ? connection->calls : std::string("<none>"));
    }
    return out + " " + std::to_string(DeinitZARN());
  });
  EXPECT_EQ(text,
            "connect 0 start 0 secure 1 end 0 force 0 0 backup 0 1 0 | start cipher/tls;end;no-recovery db;"
            "no-replication db;backup ''   1;backup ''   2;backup ''   0; | 0 again 0 start /; 0");
}

// A remote version-all run that the server refuses for want of a login
// asks the login callback once and sends the request again with
// "userName" and "passWord" (the password's login form, never the clear
// one); that request's answer ends the dialogue (a wrong password stays
// -2309), and a callback that gives up sends nothing more and gives -2309.
TEST(Connect, ARemoteVersAllLogsInThroughTheLoginCallback) {
  TempDir dir;
  std::string text = InChild([&] {
    UseTestModules(dir, "[servers\\srv]\nservice = 4711\n");
    std::string out;
    if (InitZARN(ZrSingleTransaction, "app", 0) != 1) return std::string("<no start>");
    // Answers with `user`; an empty user gives up.
    struct Dialogue : ZrLogin {
      int Callback(ZrString& name, ZrString& password, int code, const ZrBaseDesc*) override {
        codes += std::to_string(code) + " ";
        if (user.empty()) return 2;
        name = user.c_str();
        password = "secret";
        return 0;
      }
      std::string codes;
      std::string user;
    } dialogue;
    ZrLogin* previous = ZrBase::ZARN()->RegisterLoginCallback(&dialogue);
    {
      ZrBase remote;
      out += "connect " + std::to_string(remote.Connect("srv"));
      auto* connection = static_cast<RecordingConnection*>(remote.GetBaseConnection());
      ZrParameterSet parameters;
      parameters.Set(ZrString("adminCacheSize"), ZrString("0"));
      for (const char* user : {"alice", "bob", ""}) {
        dialogue.user = user;
        dialogue.codes.clear();
        out += " | " + std::string(*user != 0 ? user : "none") + " " +
               std::to_string(remote.VersAll("db", 0, &parameters)) + " asked " + dialogue.codes;
      }
      out += "| " + connection->calls;
      // The caller's set is left as it was.
      const ZrString* user = nullptr;
      out += " own set " + std::to_string(parameters.Find(ZrString("userName"), user));
    }
    ZrBase::ZARN()->RegisterLoginCallback(previous);
    return out + " " + std::to_string(DeinitZARN());
  });
  EXPECT_EQ(text,
            "connect 0 | alice 0 asked 0  | bob -2309 asked 0  | none -2309 asked 0 | "
            "versall db -/-;versall db alice/crypt(secret);versall db -/-;versall db bob/crypt(secret);"
            "versall db -/-;"
            " own set -2026 0");
}

// "useSecurity" of the server starts the secure channel of a remote base
// once (its end-after-open flag kept in the implementation record); the
// description manager of a database fills the encryption slot, with a
// copy of the parameter set it gave out, which the base deletes.
TEST(Connect, TheConfiguredSecurityAndDescriptionManager) {
  TempDir dir;
  std::string text = InChild([&] {
    UseTestModules(dir, "[servers\\srv]\nservice = 4711\nuseSecurity = tls\n"
                        "[servers\\srv\\securities\\tls]\nmodule = cipher\ntype = x\n"
                        "endSecureCommunicationAfterOpen = 1\n"
                        "[databases\\db]\nuseEncryptionDescManager = m\n"
                        "[databases\\db\\encryptionDescManager\\m]\ntype = FILE-ENCRYPTION-DESC-MANAGER\n"
                        "[databases\\set]\nuseEncryptionDescManager = m\n"
                        "[databases\\set\\encryptionDescManager\\m]\ntype = FILE-ENCRYPTION-DESC-MANAGER\n"
                        "withParameters = 1\n");
    std::string out;
    if (InitZARN(ZrSingleTransaction, "app", 0) != 1) return std::string("<no start>");
    {
      ZrBase remote;
      out += "connect " + std::to_string(remote.Connect("srv"));
      auto* connection = static_cast<RecordingConnection*>(remote.GetBaseConnection());
      out += " handle " + std::to_string(remote.HandleCommEncryption(nullptr));
      out += " again " + std::to_string(remote.HandleCommEncryption(nullptr));
      out += " end-after-open " +
             std::to_string((remote.GetBaseImpl()->GetFlags() & ZR_BASEIMPL_END_SECURE_AFTER_OPEN) != 0);
      out += " | " + connection->calls;
      ZrBase local;
      out += " | local " + std::to_string(local.Connect("LOCAL"));
      out += " " + std::to_string(local.HandleCommEncryption(nullptr));
    }
    {
      // The manager is asked for the database named "db".
      struct Named : ZrBase {
        void Name(const char* name) { logicalName_ = name; }
      } base;
      base.Name("db");
      out += " | load " + std::to_string(base.LoadEncryptionDescriptions(0x1));
      ZrEncryptionDesc* held = base.GetBaseImpl()->GetEncryptionDesc();
      out += " " + (held != nullptr ? TextOf(held->GetType()) : std::string("<none>"));
      out += " recoding " + std::to_string(base.GetBaseImpl()->GetRecodingDesc() != nullptr);
      // The manager of the database "set" gives out a parameter set.
      base.GetBaseImpl()->SetEncryptionDesc(nullptr);
      base.Name("set");
      out += " | set " + std::to_string(base.LoadEncryptionDescriptions(0x1));
      held = base.GetBaseImpl()->GetEncryptionDesc();
      auto* kept = const_cast<ZrParameterSet*>(held != nullptr ? held->GetParameterSet() : nullptr);
      out += " kept " + std::to_string(kept != nullptr ? static_cast<int>(kept->GetNum()) : -1);
      ZrLoadableModule* module = ZrBase::ZARN()->GetDllMgr()->GetLoadable(ZrString("zr95cipher"));
      void* entry = nullptr;
      if (module != nullptr && module->GetEntry("TestParametersAlive", entry) == 0)
        out += " alive " + std::to_string(reinterpret_cast<int (*)()>(entry)());
    }
    return out + " " + std::to_string(DeinitZARN());
  });
  EXPECT_EQ(text,
            "connect 0 handle 0 again 0 end-after-open 1 | start cipher/x; | local 0 0 | load 0 XOR recoding 0"
            " | set 0 kept 1 alive 0 0");
}

// The requests a remote base sends about a database by name (the forced
// switches, every maintenance form, the source of a copy) prepare
// encryption as an open of that name does: the secure channel that
// "useSecurity" of the server names (started once), then the database's
// description from its description manager, which the request carries. A
// database without a manager goes without a description. The lock-file
// calls ask the server only when the file cannot be read here (the
// physical name is no file of this machine) and use the base's names.
TEST(Connect, RemoteRequestsByNamePrepareEncryptionAsAnOpenDoes) {
  TempDir dir;
  std::string text = InChild([&] {
    UseTestModules(dir, "[servers\\srv]\nservice = 4711\nuseSecurity = tls\n"
                        "[servers\\srv\\securities\\tls]\nmodule = cipher\ntype = x\n"
                        "[databases\\db]\nuseEncryptionDescManager = m\n"
                        "[databases\\db\\encryptionDescManager\\m]\ntype = FILE-ENCRYPTION-DESC-MANAGER\n");
    std::string out;
    if (InitZARN(ZrSingleTransaction, "app", 0) != 1) return std::string("<no start>");
    struct Case {
      const char* name;
      int (*call)(ZrBase&, const ZrString&);
    } cases[] = {
        {"db", [](ZrBase& base, const ZrString& name) { return base.ForceNoRecovery(name); }},
        {"db", [](ZrBase& base, const ZrString& name) { return base.ForceDisableReplication(name); }},
        {"plain", [](ZrBase& base, const ZrString& name) { return base.ForceNoRecovery(name); }},
        {"db", [](ZrBase& base, const ZrString& name) { return base.Reorg(name, 0, nullptr); }},
        {"db", [](ZrBase& base, const ZrString& name) { return base.ReIndex(name, 0, nullptr); }},
        {"db", [](ZrBase& base, const ZrString& name) { return base.Update(name, 0, nullptr); }},
        {"db", [](ZrBase& base, const ZrString& name) { return base.Convert(name, nullptr, 0, nullptr); }},
        {"db", [](ZrBase& base, const ZrString& name) { return base.VersAll(name, 0, nullptr); }},
        {"db", [](ZrBase& base, const ZrString& name) { return base.Recover(name, 0); }},
        {"db", [](ZrBase& base, const ZrString& name) { return base.Defragment(name, 0); }},
        {"db",
         [](ZrBase& base, const ZrString& name) {
           ZrRestoreDesc description(1);
           description.SetName(ZrString("backup1"));
           return base.RestoreBackup(name, description, nullptr);
         }},
        {"db", [](ZrBase& base, const ZrString& name) { return base.Delete(name, 0, nullptr); }},
        {"db", [](ZrBase& base, const ZrString& name) { return base.Copy(name, ZrString("plain"), nullptr); }},
        {"plain", [](ZrBase& base, const ZrString& name) { return base.Reorg(name, 0, nullptr); }},
        {"plain", [](ZrBase& base, const ZrString& name) { return base.Delete(name, 0, nullptr); }},
    };
    for (const Case& c : cases) {
      ZrBase remote;
      out += "connect " + std::to_string(remote.Connect("srv"));
      out += " " + std::to_string(c.call(remote, ZrString(c.name)));
      out += " " + static_cast<RecordingConnection*>(remote.GetBaseConnection())->calls + " | ";
    }
    // A base that knows its database by names the server gave.
    struct Named : ZrBase {
      void Names(const char* logical, const std::string& physical) {
        logicalName_ = logical;
        physicalName_ = physical.c_str();
      }
    };
    const std::string elsewhere = dir / "elsewhere/db";
    for (int remove = 0; remove < 2; ++remove) {
      Named remote;
      out += "connect " + std::to_string(remote.Connect("srv"));
      remote.Names("db", elsewhere);
      ZrLockFileInfo* info = nullptr;
      out += " " + std::to_string(remove != 0 ? remote.RemoveDatabaseLockFile() : remote.GetLockFileInfo(info));
      delete info;
      std::string calls = static_cast<RecordingConnection*>(remote.GetBaseConnection())->calls;
      for (size_t at; (at = calls.find(elsewhere)) != std::string::npos;) calls.replace(at, elsewhere.size(), "<db>");
      out += " " + calls + " | ";
    }
    return out + std::to_string(DeinitZARN());
  });
  EXPECT_EQ(text,
            "connect 0 0 start cipher/x;no-recovery db [XOR]; | connect 0 0 start cipher/x;no-replication db [XOR]; | "
            "connect 0 0 start cipher/x;no-recovery plain; | connect 0 0 start cipher/x;reorg db [XOR]; | "
            "connect 0 0 start cipher/x;reindex db [XOR]; | connect 0 0 start cipher/x;update db [XOR]; | "
            "connect 0 0 start cipher/x;convert db [XOR]; | connect 0 -2309 start cipher/x;versall db -/- [XOR]; | "
            "connect 0 0 start cipher/x;recover db [XOR]; | connect 0 0 start cipher/x;defragment db [XOR]; | "
            "connect 0 0 start cipher/x;restore db [XOR]; | connect 0 0 start cipher/x;delete db [XOR]; | "
            "connect 0 0 start cipher/x;copy db>plain [XOR]; | connect 0 0 start cipher/x;reorg plain; | "
            "connect 0 0 start cipher/x;delete plain; | connect 0 0 start cipher/x;lockfile <db> 0 [XOR]; | "
            "connect 0 0 start cipher/x;remove <db> 0 [XOR]; | 0");
}
