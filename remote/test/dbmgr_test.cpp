// Tests of the table of opened databases, each case in a child process with
// the runtime started in a fresh temporary directory over a dictionary and a
// database made there: the open-mode matrix, sharing of one physical open,
// slot reuse, names that differ in case, a failing first open, the status
// report, a client's rights dropped when it leaves a shared base, the
// mode bookkeeping of an entry, and the encryption description that a
// dictionary's entry keeps for its joiners.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <atomic>
#include <chrono>

#include "child.h"
#include "consolewrites.h"
#include "openhold.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrclient.h"
#include "zrconfig.h"
#include "zrcommserver.h"
#include "zrconsole.h"
#include "zrdbmgr.h"
#include "zrencdesc.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrparset.h"
#include "zrsyslog.h"
#include "zrtrares.h"

namespace {

std::string N(long value) { return std::to_string(value); }
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

template <typename Body>
std::string InRuntime(Body body) {
  TempDir dir;
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << "";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "app", 0) < 0) return std::string("<no runtime>");
    std::string text = body(dir.path());
    DeinitZARN();
    return text;
  });
}

// A dictionary left open at the storage level and databases made with it.
struct Databases {
  explicit Databases(const std::string& directory) : dir(directory) {
    created = dict.Connect(ZrString("LOCAL"));
    if (created == 0) created = dict.baseOpen(ZrString((dir + "/dict").c_str()), 4, 1, &dict, nullptr);
  }
  ~Databases() {
    if (dict.GetState() == ZrBaseOpened) dict.ZrBase::Close();
  }
  int Make(const char* name) {
    ZrBase base;
    int result = base.Connect(ZrString("LOCAL"));
    if (result == 0) result = base.Create(Name(name), ZrString(""), &dict, nullptr);
    if (result == 0) result = base.Close();
    return result;
  }
  ZrString Name(const char* name) const { return ZrString((dir + "/" + name).c_str()); }
  std::string dir;
  ZrClassDict dict;
  int created = 0;
};

int OpenIn(ZrDBMgr& table, Databases& dbs, const char* name, uint16_t mode, int16_t& id) {
  ZrBaseOpenResult result;
  id = -1;
  return table.Open(dbs.Name(name), id, result, 0, mode, 0, &dbs.dict, nullptr, nullptr, nullptr, 0, 0, 0);
}

// A dictionary without classes, made and closed again.
int MakeDictionary(const ZrString& name) {
  ZrClassDict dict;
  int result = dict.Connect(ZrString("LOCAL"));
  if (result == 0) result = dict.Create(name, 4, 0, nullptr);
  if (result == 0) result = dict.BeginModify();
  if (result == 0) result = dict.Link();
  if (result == 0) result = dict.EndModify();
  const int closed = dict.Close();
  return result != 0 ? result : closed;
}

// Collects what the console receives.
struct Capture : _smp_io {
  std::string text;
  void writeOutput(const char* data, int length) override {
    text.append(data, length < 0 ? std::strlen(data) : static_cast<size_t>(length));
  }
  void writeOutput(const ZrString& line) override { text += Text(line); }
};

// "code:identifier" of one open, in that order.
std::string Opened(ZrDBMgr& table, Databases& dbs, const char* name, uint16_t mode, int16_t& id) {
  int code = OpenIn(table, dbs, name, mode, id);
  return N(code) + ":" + N(id);
}

std::string Status(ZrDBMgr& table) {
  Capture capture;
  _smp_io* previous = GetConsole()->SetWriter(&capture);
  table.PrintStatus();
  GetConsole()->SetWriter(previous);
  return capture.text;
}

// The first line of the entry in the report.
std::string EntryLine(const std::string& report) {
  size_t start = report.find('[');
  if (start == std::string::npos) return "";
  return report.substr(start, report.find('\n', start) - start);
}

}  // namespace

TEST(DBMgr, OpenModeMatrix) {
  struct Case {
    uint16_t first;
    uint16_t second;
    int expected;
  } cases[] = {
      {ZR_MODE_EXCL_WR, ZR_MODE_RD, 0},         {ZR_MODE_EXCL_WR, ZR_MODE_SH_RD, 0},
      {ZR_MODE_EXCL_WR, ZR_MODE_RDWR, -2032},   {ZR_MODE_EXCL_WR, ZR_MODE_EXCL, -2032},
      {ZR_MODE_EXCL_WR, ZR_MODE_EXCL_WR, -2032}, {ZR_MODE_EXCL_WR, ZR_MODE_SH_RDWR, -2032},
      {ZR_MODE_EXCL, ZR_MODE_RD, -2032},        {ZR_MODE_EXCL, ZR_MODE_RDWR, -2032},
      {ZR_MODE_EXCL, ZR_MODE_SH_RD, -2032},     {ZR_MODE_RDWR, ZR_MODE_EXCL, -2032},
      {ZR_MODE_RDWR, ZR_MODE_SH_RDWR, -2032},   {ZR_MODE_SH_RDWR, ZR_MODE_RDWR, 0},
      {ZR_MODE_RD, ZR_MODE_RDWR, 0},
  };
  std::string out = InRuntime([&](const std::string& dir) {
    Databases dbs(dir);
    std::string text = N(dbs.created) + N(dbs.Make("db"));
    for (const Case& c : cases) {
      ZrDBMgr table(ZrString(""));
      int16_t first = -1, second = -1;
      int opened = OpenIn(table, dbs, "db", c.first, first);
      int joined = OpenIn(table, dbs, "db", c.second, second);
      text += " " + N(opened) + "/" + N(joined) + "/" + N(table.GetOpenCount(first));
      if (joined == 0) table.Close(second, static_cast<uint16_t>(c.second & ~ZR_MODE_SHARED_BIT));
      table.Close(first, c.first);
    }
    return text;
  });
  std::string expected = "00";
  for (const Case& c : cases) expected += " 0/" + N(c.expected) + "/" + (c.expected == 0 ? "2" : "1");
  EXPECT_EQ(out, expected);
}

TEST(DBMgr, SharedWriteThenWriteShowsBothOpeningsAndModeFallsToRead) {
  std::string out = InRuntime([&](const std::string& dir) {
    Databases dbs(dir);
    std::string text = N(dbs.created) + N(dbs.Make("db"));
    ZrDBMgr table(ZrString(""));
    int16_t a = -1, b = -1, c = -1;
    text += " " + N(OpenIn(table, dbs, "db", ZR_MODE_SH_RDWR, a));
    text += " " + N(OpenIn(table, dbs, "db", ZR_MODE_RDWR, b));
    text += "\n" + EntryLine(Status(table));
    text += "\n" + N(OpenIn(table, dbs, "db", ZR_MODE_RD, c));
    text += " " + N(table.Close(a, ZR_MODE_RDWR));
    text += N(table.Close(b, ZR_MODE_RDWR));
    text += "\n" + EntryLine(Status(table));
    text += "\n" + N(table.Close(c, ZR_MODE_RD));
    text += " " + N(table.GetOpenCount(c));
    return text;
  });
  EXPECT_EQ(out,
            "00 0 0\n[0] BASE OPENED=2x (RD=0, WR=2) MODE=RDWR PROPS=SHARED LC=1\n"
            "0 00\n[0] BASE OPENED=1x (RD=1, WR=0) MODE=RD PROPS=SHARED LC=1\n0 0");
}

TEST(DBMgr, EntriesAreSharedAndSlotsReusedFromTheLowest) {
  std::string out = InRuntime([&](const std::string& dir) {
    Databases dbs(dir);
    std::string text = N(dbs.created);
    for (const char* name : {"a", "b", "c", "d", "Ab", "e", "ab"}) text += N(dbs.Make(name));
    ZrDBMgr table(ZrString(""));
    int16_t id = -1, again = -1;
    text += " " + Opened(table, dbs, "a", ZR_MODE_RDWR, id);
    ZrBaseOpenResult first, second;
    int16_t x = -1;
    int code = table.Open(dbs.Name("a"), x, first, 0, ZR_MODE_RD, 0, &dbs.dict, nullptr, nullptr, nullptr, 0, 0, 0);
    text += " " + N(code) + ":" + N(x) + " same " + N(first.GetKind() == 1 && first.GetBase() != nullptr);
    text += " count " + N(table.GetOpenCount(0));
    text += " b " + Opened(table, dbs, "b", ZR_MODE_RDWR, id);
    text += " c " + Opened(table, dbs, "c", ZR_MODE_RDWR, id);
    text += " d " + Opened(table, dbs, "d", ZR_MODE_RDWR, id);
    text += " close " + N(table.Close(3, ZR_MODE_RDWR));
    text += N(table.Close(1, ZR_MODE_RDWR));
    text += " Ab " + Opened(table, dbs, "Ab", ZR_MODE_RDWR, id);
    text += " e " + Opened(table, dbs, "e", ZR_MODE_RDWR, id);
    // By slot: an empty name joins the entry in slot 2.
    ZrBaseOpenResult bySlot;
    again = 2;
    code = table.Open(ZrString(""), again, bySlot, 0, ZR_MODE_RD, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    text += " slot " + N(code) + ":" + N(again) + " count " + N(table.GetOpenCount(2));
    text += " change " + N(table.ChangeMode(7, ZR_MODE_RD, ZR_MODE_RDWR));
    text += " close " + N(table.Close(7, ZR_MODE_RD));
    // Names that differ only in case name two databases.
    text += " ab " + Opened(table, dbs, "ab", ZR_MODE_RDWR, id);
    text += " count " + N(table.GetOpenCount(1));
    return text;
  });
  EXPECT_EQ(out,
            "00000000 0:0 0:0 same 1 count 2 b 0:1 c 0:2 d 0:3 close 00 Ab 0:1 e 0:3 slot 0:2 count 2 change -2031 close -2031 ab 0:4 count 1");
}

// The handlers' open record keeps the names of the base it opened for the
// reply's names block once the opening is closed again.
TEST(DBMgr, TheHandlersOpenRecordKeepsTheNamesAfterTheClose) {
  std::string out = InRuntime([&](const std::string& dir) {
    Databases dbs(dir);
    std::string text = N(dbs.created) + N(dbs.Make("a"));
    ZrDBMgr table(ZrString(""));
    ZrBaseOpenResultExx opened;
    int16_t id = -1;
    text += " open " + N(table.Open(dbs.Name("a"), id, opened, 0, ZR_MODE_RD, 0, &dbs.dict, nullptr, nullptr, nullptr,
                                    0, 0, 0));
    ZrBase* base = opened.GetBase();
    if (base == nullptr) return text + " no base";
    const bool same = opened.physicalName == base->GetPhysicalName() && opened.dictName == base->GetDictName() &&
                      opened.physicalDictName == base->GetPhysicalDictName();
    const std::string logical = base->GetLogicalDictName().StrGet();
    text += " close " + N(table.Close(id, ZR_MODE_RD));
    text += same ? " same" : " different";
    text += " physical " + N(std::string(opened.physicalName.StrGet()).find("/a") != std::string::npos);
    text += " dict " + N(opened.physicalDictName.Len() > 0 && !logical.empty());
    return text;
  });
  EXPECT_EQ(out, "00 open 0 close 0 same physical 1 dict 1");
}

// A base served by this server: prepared once (-2009 the second time),
// ended once (-2010 for a base not prepared); the protocol in use.
TEST(ServedBase, PrepareAndTerminateServingAndTheProtocolName) {
  std::string out = InRuntime([&](const std::string&) {
    ZrBase base;
    std::string text = "end " + N(base.TerminateServe());
    // One call per statement: the order of the calls is the test's.
    text += " prepare " + N(base.PrepareServe(ZrString("srv")));
    text += " " + N(base.PrepareServe(ZrString("srv")));
    text += std::string(" server ") + base.GetServer().StrGet();
    text += " end " + N(base.TerminateServe());
    text += " " + N(base.TerminateServe());
    ZrString protocol("old");
    text += " protocol " + N(base.GetProtocolType(protocol));
    text += std::string(":") + protocol.StrGet();
    return text;
  });
  EXPECT_EQ(out, "end -2010 prepare 0 -2009 server srv end 0 -2010 protocol 0:tcp");
}

TEST(DBMgr, AFailingFirstOpenLeavesNoOpeningAndHandsTheBaseToTheResult) {
  std::string out = InRuntime([&](const std::string& dir) {
    Databases dbs(dir);
    std::string text = N(dbs.created);
    ZrDBMgr table(ZrString(""));
    ZrBaseOpenResult result;
    int16_t id = -1;
    int code = table.Open(dbs.Name("missing"), id, result, 0, ZR_MODE_RDWR, 0, &dbs.dict, nullptr, nullptr, nullptr, 0, 0, 0);
    text += " " + N(code < 0);
    text += " id " + N(id) + " kind " + N(result.GetKind()) + " count " + N(table.GetOpenCount(0));
    text += " report " + N(Status(table) == "OPENED DATABASES:\n\n");
    // The handed base is no longer served: ending its serving again finds
    // it not connected.
    ZrBase* failed = result.GetBase();
    text += " served " + (failed != nullptr ? N(failed->TerminateServe()) : std::string("none"));
    return text;
  });
  EXPECT_EQ(out, "0 1 id -1 kind 2 count 0 report 1 served -2010");
}

// A second client that comes while the first physical open runs (the
// table's lock released meanwhile) waits for it, gets its failure, and
// leaves no opening behind either.
TEST(DBMgr, AClientWaitingOnAFailingFirstOpenGetsTheSameCode) {
  std::string out = InRuntime([&](const std::string& dir) {
    Databases dbs(dir);
    std::string text = N(dbs.created);
    ZrDBMgr table(ZrString(""));
    ZrDBdsc::SetOpenHook(&HoldOpen);
    int first = 0, second = 0;
    std::thread opener([&] {
      ZrBaseOpenResult result;
      int16_t id = -1;
      table.Lock();  // the caller's, let go by the open
      first = table.Open(dbs.Name("missing"), id, result, 0, ZR_MODE_RDWR, 0, &dbs.dict, nullptr, nullptr, nullptr, 0,
                         0, 1);
    });
    while (!openHeld) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ZrDBdsc::SetOpenHook(nullptr);
    std::thread joiner([&] {
      ZrBaseOpenResult result;
      int16_t id = -1;
      table.Lock();
      second = table.Open(dbs.Name("missing"), id, result, 0, ZR_MODE_RD, 0, &dbs.dict, nullptr, nullptr, nullptr, 0,
                          0, 1);
    });
    // The joiner is counted on the entry before it waits for the entry.
    while (table.GetOpenCount(0) != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    openRelease = true;
    opener.join();
    joiner.join();
    text += " " + N(first < 0) + " " + N(second == first) + " count " + N(table.GetOpenCount(0));
    text += " report " + N(Status(table) == "OPENED DATABASES:\n\n");
    return text;
  });
  EXPECT_EQ(out, "0 1 1 count 0 report 1");
}

TEST(DBMgr, AClientLeavingABaseOthersKeepOpenLosesItsRights) {
  std::string out = InRuntime([&](const std::string& dir) {
    // A dictionary with the kernel's classes of users and rights.
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    ZrClassDict dict;
    const ZrString name((dir + "/db").c_str());
    int result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Create(ZrString((dir + "/dict").c_str()), 4, 0, nullptr);
    {
      ZrBase base;
      if (result == 0) result = base.Connect(ZrString("LOCAL"));
      if (result == 0) result = base.Create(name, ZrString(""), &dict, nullptr);
      if (result == 0) result = base.Close();
      if (result == 0) result = base.Open(name, ZR_MODE_RDWR, &dict, 0);
      if (result == 0) result = base.EnableAuthorization(ZrString("secret"), 1, 0, 0);
      if (result == 0) result = base.Close();
    }
    std::string text = "enable " + N(result);
    // The physical open of a database with users answers 2308, a login is
    // required; the openings that join it answer 0.
    ZrDBMgr table(ZrString(""));
    int16_t ids[3] = {-1, -1, -1};
    ZrBaseOpenResult opened;
    for (int16_t& id : ids)
      text += " " + N(table.Open(name, id, opened, 0, ZR_MODE_SH_RDWR, 0, &dict, nullptr, nullptr, nullptr, 0, 0, 0));
    ZrBase* base = opened.GetBase();
    ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
    if (admin == nullptr) return text + " no base";
    ZrClient client(nullptr, &table, nullptr, nullptr, 7, ZrProcess::kClient);
    ZrString login("KELVOSU"), secret("secret");
    ZrString sent = ZrAdmin::Crypt(secret);
    text += " | login " + N(admin->LogIn(login, sent, &client));
    text += " administration " + N(admin->CheckAdministrationRight(&client));
    // A close without a current client process leaves the rights alone.
    text += " | close " + N(table.Close(ids[0], ZR_MODE_SH_RDWR));
    text += " administration " + N(admin->CheckAdministrationRight(&client));
    ZrGetCurrentProcess() = &client;
    text += " | client's close " + N(table.Close(ids[1], ZR_MODE_SH_RDWR));
    ZrGetCurrentProcess() = nullptr;
    text += " administration " + N(admin->CheckAdministrationRight(&client));
    text += " | last " + N(table.Close(ids[2], ZR_MODE_SH_RDWR));
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "enable 0 2308 0 0 | login 0 administration 0 | close 0 administration 0"
                 " | client's close 0 administration -2310 | last 0");
}

TEST(DBMgr, ModeBookkeepingOfAnEntry) {
  // Each row: modes added (0 ends), then one removed, the registered mode
  // and the counts after it.
  struct Case {
    uint16_t add[3];
    uint16_t remove;
    int removed;
    uint16_t registered;
    int reads, writes;
  } cases[] = {
      {{ZR_MODE_RDWR, ZR_MODE_RD, 0}, ZR_MODE_RDWR, 0, ZR_MODE_RD, 1, 0},
      {{ZR_MODE_RDWR, ZR_MODE_RD, 0}, ZR_MODE_RD, 0, ZR_MODE_RDWR, 0, 1},
      {{ZR_MODE_RD, 0, 0}, ZR_MODE_RDWR, -2032, ZR_MODE_RD, 1, 0},
      {{ZR_MODE_SH_RDWR, 0, 0}, ZR_MODE_SH_RDWR, 0, 0, 0, 0},
      {{ZR_MODE_SH_RD, ZR_MODE_RD, 0}, ZR_MODE_SH_RD, 0, ZR_MODE_RD, 1, 0},
      {{0x30, 0, 0}, 0x20, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ZrDBdsc entry(ZrString("n"), ZrString("p"), -1);
    for (uint16_t mode : c.add) {
      if (mode != 0) {
        EXPECT_EQ(entry.AddMode(mode), 0);
      }
    }
    EXPECT_EQ(entry.RemoveMode(c.remove), c.removed);
    EXPECT_EQ(entry.registeredMode, c.registered);
    EXPECT_EQ(entry.readCount, c.reads);
    EXPECT_EQ(entry.writeCount, c.writes);
  }
  // A refused change restores the old registration; a change from a mode
  // with no opening changes nothing.
  ZrDBdsc entry(ZrString("n"), ZrString("p"), -1);
  EXPECT_EQ(entry.AddMode(ZR_MODE_RD), 0);
  EXPECT_EQ(entry.ChangeMode(ZR_MODE_RDWR, ZR_MODE_RD), 0);
  EXPECT_EQ(entry.readCount, 1);
  EXPECT_EQ(entry.ChangeMode(ZR_MODE_RD, ZR_MODE_RDWR), -2032);  // no base open for writing
  EXPECT_EQ(ZrOpenModeName(0x33), std::string("UNKNOWN"));
}

// The first database the server opens over a dictionary reads the
// dictionary's access patterns from the configuration; a database opened in
// the process itself leaves them unread. The administration then activates a
// pattern by name in the transaction resource: numbers from 10 in the order
// of "usedPatterns", 0 for an empty name, -4107 and 0 for an unknown one.
TEST(DBMgr, AServedDatabaseReadsTheAccessPatternsOfItsDictionary) {
  std::string out = InRuntime([&](const std::string& dir) {
    Databases dbs(dir);
    ZrConfig config;
    DefaultConfig(&config);
    const ZrString logical = dbs.dict.GetLogicalName();
    auto set = [&](const char* key, const char* value, const char* pattern) {
      ZrString path[] = {ZrString("schemata"), logical, ZrString("accessPatterns"), ZrString(pattern), ZrString()};
      config.Set(ZrString(key), ZrString(value), path);
    };
    set("usedPatterns", "byCustomer,byItems", "");
    set("resolveNames", "0", "");
    set("pattern", "*.Order.customer", "byCustomer");
    set("pattern", "*.Order.items[0-$]:2", "byItems");
    std::string text = N(dbs.created) + N(dbs.Make("a"));
    text += " local " + N(dbs.dict.GetAccessPatternDir() != nullptr);
    ZrDBMgr table(ZrString(""));
    ZrBaseOpenResult opened;
    int16_t id = -1;
    text += " served " + N(table.Open(dbs.Name("a"), id, opened, 0, ZR_MODE_RDWR, 0, &dbs.dict, nullptr, nullptr,
                                      nullptr, 0, 0, 0));
    text += N(dbs.dict.GetAccessPatternDir() != nullptr);
    ZrBase* base = opened.GetBase();
    ZrTransactionResource* resource = base != nullptr ? base->CurrentTransactionResource() : nullptr;
    if (resource == nullptr) return text + " <no resource>";
    for (const char* name : {"byItems", "byCustomer", "", "byNothing"}) {
      text += std::string(" ") + name + " " + N(base->GetAdmin()->ActivateAccessPattern(resource, ZrString(name)));
      text += ":" + N(resource->GetActiveAccessPatternId());
    }
    text += " close " + N(table.Close(id, ZR_MODE_RDWR));
    DefaultConfig(nullptr);
    return text;
  });
  EXPECT_EQ(out, "00 local 0 served 01 byItems 0:11 byCustomer 0:10  0:0 byNothing -4107:0 close 0");
}

namespace {
// Collects what the server console stream receives.
struct ServerCapture : _ZrServCons {
  std::string text;
  void write(const ZrString& line) override { text += line.StrGet() != nullptr ? line.StrGet() : ""; }
  void write(const char* data, int length) override {
    text.append(data, length < 0 ? std::strlen(data) : static_cast<size_t>(length));
  }
  void terminateLine() override { text += "\n"; }
  void flush() override {}
};
}  // namespace

// The table traces its physical opens and closes, each joining open and
// each close, and a close of an empty slot, only above verbosity 13.
TEST(DBMgr, TracesAboveVerbosity13) {
  std::string out = InRuntime([&](const std::string& dir) {
    Databases dbs(dir);
    std::string text = N(dbs.created) + N(dbs.Make("a")) + N(dbs.Make("b"));
    for (int verbosity : {13, 14}) {
      ServerCapture capture;
      ZrServCons console(&capture);
      ZrDBMgr::SetTrace(&console, verbosity);
      {
        ZrDBMgr table(ZrString(""));
        int16_t a = -1, b = -1, again = -1;
        OpenIn(table, dbs, "a", ZR_MODE_RD, a);
        OpenIn(table, dbs, "a", ZR_MODE_RD, again);
        OpenIn(table, dbs, "b", ZR_MODE_RD, b);
        table.Close(a, ZR_MODE_RD);
        table.Close(a, ZR_MODE_RD);
        table.Close(a, ZR_MODE_RD);
        table.Close(b, ZR_MODE_RD);
      }
      ZrDBMgr::SetTrace(nullptr, 0);
      const std::string a = dbs.Name("a").StrGet();
      const std::string expected = "open base " + a + " physical; dbid 0\n" +
                                   "open base " + a + " to oriOpencount 1 (opencount 1)\n" +
                                   "open base " + a + " to oriOpencount 2 (opencount 2)\n";
      text += " " + N(verbosity) + ":" + N(capture.text.rfind(expected, 0) == 0) +
              N(capture.text.find("closing base " + a + " to opencount 1\n") != std::string::npos) +
              N(capture.text.find("closing base " + a + " to opencount 0\nclosing base " + a + " physical\n") !=
                std::string::npos) +
              N(capture.text.find("ZrDBMgr::Close for dbid 0 but dbdesc is 0 \n") != std::string::npos);
    }
    return text;
  });
  EXPECT_EQ(out, "000 13:0000 14:1111");
}

// Each trace line reaches the console in one write, its end included: the
// server's workers write to the same console while the table traces, and
// their output must not land inside a line.
TEST(DBMgr, EachTraceLineIsOneWrite) {
  std::string out = InRuntime([&](const std::string& dir) {
    Databases dbs(dir);
    std::string text = N(dbs.created) + N(dbs.Make("a"));
    ServConsWrites capture;
    ZrServCons console(&capture);
    ZrDBMgr::SetTrace(&console, 14);
    {
      ZrDBMgr table(ZrString(""));
      int16_t a = -1, again = -1;
      OpenIn(table, dbs, "a", ZR_MODE_RD, a);
      OpenIn(table, dbs, "a", ZR_MODE_RD, again);
      table.Close(a, ZR_MODE_RD);
      table.Close(a, ZR_MODE_RD);
      table.Close(a, ZR_MODE_RD);
    }
    ZrDBMgr::SetTrace(nullptr, 0);
    const std::string a = dbs.Name("a").StrGet();
    const std::vector<std::string> expected = {
        "open base " + a + " physical; dbid 0\n",    "open base " + a + " to oriOpencount 1 (opencount 1)\n",
        "open base " + a + " to oriOpencount 2 (opencount 2)\n", "closing base " + a + " to opencount 1\n",
        "closing base " + a + " to opencount 0\n",   "closing base " + a + " physical\n",
        "ZrDBMgr::Close for dbid 0 but dbdesc is 0 \n"};
    text += " " + N(capture.pieces == expected);
    if (capture.pieces != expected)
      for (const std::string& piece : capture.pieces) text += "|" + piece;
    return text;
  });
  EXPECT_EQ(out, "00 1");
}

// The report line by line: a dictionary ("SCHEMA", no "USING="), a
// database with user authorisation on (" AUTHORIZED") and one shared by two
// read openings; emptied slots are left out.
TEST(DBMgr, TheStatusReportShowsTheFieldsOfEachEntry) {
  std::string out = InRuntime([&](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    ZrClassDict dict;
    const ZrString secured((dir + "/secured").c_str()), plain((dir + "/plain").c_str()),
        other((dir + "/other").c_str()), schema((dir + "/schema").c_str());
    int result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Create(ZrString((dir + "/dict").c_str()), 4, 0, nullptr);
    {
      ZrClassDict made;
      if (result == 0) result = made.Connect(ZrString("LOCAL"));
      if (result == 0) result = made.Create(schema, 4, 0, nullptr);
      if (result == 0) result = made.Close();
    }
    for (const ZrString* name : {&secured, &plain, &other}) {
      ZrBase base;
      if (result == 0) result = base.Connect(ZrString("LOCAL"));
      if (result == 0) result = base.Create(*name, ZrString(""), &dict, nullptr);
      if (result == 0) result = base.Close();
    }
    {
      ZrBase base;
      if (result == 0) result = base.Connect(ZrString("LOCAL"));
      if (result == 0) result = base.Open(secured, ZR_MODE_RDWR, &dict, 0);
      if (result == 0) result = base.EnableAuthorization(ZrString("secret"), 1, 0, 0);
      if (result == 0) result = base.Close();
    }
    std::string text = "made " + N(result);
    ZrDBMgr table(ZrString(""));
    ZrClassDict* opened = nullptr;
    text += " " + N(table.OpenDictionary(schema, opened));
    ZrBaseOpenResult first, second, third, fourth;
    int16_t a = -1, b = -1, c = -1, d = -1;
    // The database with users answers 2308, a login is required.
    text += N(table.Open(secured, a, first, 0, ZR_MODE_RDWR, 0, &dict, nullptr, nullptr, nullptr, 0, 0, 0));
    text += N(table.Open(other, b, second, 0, ZR_MODE_RD, 0, &dict, nullptr, nullptr, nullptr, 0, 0, 0));
    text += N(table.Open(plain, c, third, 0, ZR_MODE_SH_RD, 0, &dict, nullptr, nullptr, nullptr, 0, 0, 0));
    text += N(table.Open(plain, d, fourth, 0, ZR_MODE_RD, 0, &dict, nullptr, nullptr, nullptr, 0, 0, 0));
    text += " close " + N(table.Close(b, ZR_MODE_RD));
    ZrBase* bases[] = {opened, first.GetBase(), third.GetBase()};
    for (ZrBase* base : bases)
      if (base == nullptr) return text + " no base";
    auto path = [](ZrBase* base) { return std::string(Text(base->GetPhysicalName())); };
    auto lc = [](ZrBase* base) { return N(base->GetLinkCount()); };
    const std::string logical = Text(first.GetBase()->GetLogicalDictName());
    text += " using " + N(!logical.empty()) + " paths " + N(!path(opened).empty() && !path(bases[1]).empty());
    const std::string expected =
        "OPENED DATABASES:\n"
        "\n[0] SCHEMA OPENED=1x (RD=1, WR=0) MODE=RD PROPS=- LC=" + lc(opened) + "\n"
        "    NAME=" + Text(schema) + "\n    PATH=" + path(opened) + "\n"
        "\n[1] BASE OPENED=1x (RD=0, WR=1) MODE=RDWR PROPS=- LC=" + lc(bases[1]) + " AUTHORIZED\n"
        "    USING=" + logical + "\n    NAME=" + Text(secured) + "\n    PATH=" + path(bases[1]) + "\n"
        "\n[3] BASE OPENED=2x (RD=2, WR=0) MODE=RD PROPS=- LC=" + lc(bases[2]) + "\n"
        "    USING=" + Text(bases[2]->GetLogicalDictName()) + "\n    NAME=" + Text(plain) + "\n    PATH=" +
        path(bases[2]) + "\n"
        "\n";
    const std::string report = Status(table);
    text += report == expected ? " report" : "\n" + report + "\nexpected\n" + expected;
    table.Close(c, ZR_MODE_RD);
    table.Close(d, ZR_MODE_RD);
    table.Close(a, ZR_MODE_RDWR);
    table.CloseBase(opened);
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "made 0 02308000 close 0 using 1 paths 1 report");
}

// A last close whose base refuses to close passes the base's code on and
// still empties the slot; the next database takes the slot again.
TEST(DBMgr, AFailingLastClosePassesTheBasesCodeOn) {
  std::string out = InRuntime([&](const std::string& dir) {
    Databases dbs(dir);
    std::string text = N(dbs.created) + N(dbs.Make("a")) + N(dbs.Make("b"));
    ZrDBMgr table(ZrString(""));
    ZrBaseOpenResult result;
    int16_t id = -1;
    text += " open " + N(table.Open(dbs.Name("a"), id, result, 0, ZR_MODE_RDWR, 0, &dbs.dict, nullptr, nullptr,
                                    nullptr, 0, 0, 0));
    ZrBase* base = result.GetBase();
    if (base == nullptr) return text + " no base";
    // Closed behind the table's back: the table's close finds it not open.
    text += " behind " + N(base->Close());
    text += " close " + N(table.Close(id, ZR_MODE_RDWR));
    text += " count " + N(table.GetOpenCount(id));
    text += " again " + N(table.Close(id, ZR_MODE_RDWR));
    int16_t next = -1;
    text += " next " + Opened(table, dbs, "b", ZR_MODE_RDWR, next);
    text += " " + N(table.Close(next, ZR_MODE_RDWR));
    return text;
  });
  EXPECT_EQ(out, "000 open 0 behind 0 close -2008 count 0 again 0 next 0:0 0");
}

// A name whose absolute path is longer than the system's limit is refused,
// never cut: no entry is made and the record holds the names only.
TEST(DBMgr, APathBeyondTheSystemsLimitIsRefused) {
  std::string out = InRuntime([&](const std::string& dir) {
    Databases dbs(dir);
    std::string text = N(dbs.created);
    ZrDBMgr table(ZrString(""));
    const std::string longName = dir + "/" + std::string(PATH_MAX, 'x');
    ZrBaseOpenResult result;
    int16_t id = 0;
    text += " " + N(table.Open(ZrString(longName.c_str()), id, result, 0, ZR_MODE_RDWR, 0, &dbs.dict, nullptr,
                               nullptr, nullptr, 0, 0, 0));
    text += " id " + N(id) + " kind " + N(result.GetKind()) + " count " + N(table.GetOpenCount(0));
    text += " report " + N(Status(table) == "OPENED DATABASES:\n\n");
    return text;
  });
  EXPECT_EQ(out, "0 -2019 id -1 kind 3 count 0 report 1");
}

namespace {
// Opens the same database again from inside the first physical open.
ZrDBMgr* nestedTable = nullptr;
ZrClassDict* nestedDict = nullptr;
ZrString nestedName;
int nestedCode = 0;
int16_t nestedId = -1;
void OpenNested() {
  ZrDBdsc::SetOpenHook(nullptr);
  ZrBaseOpenResult result;
  nestedId = -1;
  nestedCode = nestedTable->Open(nestedName, nestedId, result, 0, ZR_MODE_RD, 0, nestedDict, nullptr, nullptr,
                                 nullptr, 0, 0, 0);
}
}  // namespace

// A caller that keeps the table's lock through the first physical open
// (no release) meets its own entry being opened: 2000, nothing counted.
TEST(DBMgr, ANestedOpenOfAnEntryBeingOpenedGets2000) {
  std::string out = InRuntime([&](const std::string& dir) {
    Databases dbs(dir);
    std::string text = N(dbs.created) + N(dbs.Make("a"));
    ZrDBMgr table(ZrString(""));
    nestedTable = &table;
    nestedDict = &dbs.dict;
    nestedName = dbs.Name("a");
    ZrDBdsc::SetOpenHook(&OpenNested);
    int16_t id = -1;
    const int first = OpenIn(table, dbs, "a", ZR_MODE_RDWR, id);
    text += " first " + N(first) + ":" + N(id);
    ZrDBdsc::SetOpenHook(nullptr);
    text += " nested " + N(nestedCode) + ":" + N(nestedId) + " count " + N(table.GetOpenCount(id));
    text += " close " + N(table.Close(id, ZR_MODE_RDWR));
    return text;
  });
  EXPECT_EQ(out, "00 first 0:0 nested 2000:0 count 1 close 0");
}

// A dictionary that turns out to be a master dictionary is opened as one
// ("MASTER"); its open opens its sub-schema in the table, under it. A
// client's opening of that dictionary under the master names its master
// (" MASTERID=") and holds one read opening of it, so that the master's
// close, which frees the class descriptions the member's refer to, comes
// after the client's is gone, also when the table goes; the master's own
// opening of the member holds none (the master's close closes it). One
// under an entry that is no master is refused.
TEST(DBMgr, AMasterDictionaryIsOpenedAsOneAndItsMembersNameIt) {
  std::string out = InRuntime([&](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString sub((dir + "/s1").c_str()), masterName((dir + "/M").c_str());
    int result = MakeDictionary(sub);
    {
      ZrMasterDict master;
      if (result == 0) result = master.Connect(ZrString("LOCAL"));
      ZrParameterSet parameters;
      parameters.Append(ZrString("Import"), sub, 0);
      if (result == 0) result = master.Create(masterName, 4, 0, &parameters);
      const int closed = master.Close();
      if (result == 0) result = closed;
    }
    std::string text = "made " + N(result);
    ZrDBMgr table(ZrString(""));
    ZrClassDict* opened = nullptr;
    text += " master " + N(table.OpenDictionary(masterName, opened));
    text += " is " + N(opened != nullptr && opened->cast2ZrMasterDict() != nullptr);
    ZrParameterSet under;
    under.Append(ZrString("MasterId"), ZrString("0"), 0);
    ZrBaseOpenResult member;
    int16_t id = -1;
    text += " member " + N(table.Open(sub, id, member, ZR_DBOPEN_DICTIONARY, ZR_MODE_RD, 0, nullptr, &under, nullptr,
                                      nullptr, 0, 0, 0));
    text += ":" + N(id);
    // An identifier that names an entry other than a master is refused.
    ZrParameterSet wrong;
    wrong.Append(ZrString("MasterId"), ZrString("1"), 0);
    ZrBaseOpenResult refused;
    int16_t none = 5;
    const int code = table.Open(sub, none, refused, ZR_DBOPEN_DICTIONARY, ZR_MODE_RD, 0, nullptr, &wrong, nullptr,
                                nullptr, 0, 0, 0);
    text += " other " + N(code) + ":" + N(none) + " kind " + N(refused.GetKind());
    const std::string expected = "OPENED DATABASES:\n"
                                 "\n[0] MASTER OPENED=2x (RD=2, WR=0) MODE=RD PROPS=- LC=1\n"
                                 "    NAME=" + Text(masterName) + "\n    PATH=" + Text(masterName) + "\n"
                                 "\n[1] SCHEMA OPENED=2x (RD=2, WR=0) MODE=RD PROPS=- LC=1 MASTERID=0\n"
                                 "    NAME=" + Text(sub) + "\n    PATH=" + Text(sub) + "\n"
                                 "\n";
    const std::string report = Status(table);
    text += report == expected ? " report" : "\n" + report;
    // The master's own opening goes; the member's keeps it open, and the
    // table goes with the member still open.
    text += " close " + N(table.Close(0, ZR_MODE_RD));
    text += " held " + N(table.GetOpenCount(0));
    // The client's opening of the member goes: the master's last opening
    // with it, and the master's close closes the member it opened.
    text += " member " + N(table.Close(1, ZR_MODE_RD));
    text += " left " + N(table.GetOpenCount(0)) + "," + N(table.GetOpenCount(1));
    return text;
  });
  EXPECT_EQ(out, "made 0 master 0 is 1 member 0:1 other -2002:-1 kind 3 report close 0 held 1 member 0 left 0,0");
}

// A dictionary opened with an encryption description keeps that
// description for the openers that join it, after the first opener's
// request, whose copy it was, has gone: a joiner with an equal description
// is admitted, one with another or none is refused (-2630).
TEST(DBMgr, JoinersOfADictionaryMeetTheFirstOpenersDescriptionAfterItsRequest) {
  std::string out = InRuntime([&](const std::string& dir) {
    const ZrString name((dir + "/dict").c_str());
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    std::string text = N(MakeDictionary(name));
    const ZrString module("module"), type("type"), other("other");
    ZrDBMgr table(ZrString(""));
    int16_t first = -1;
    {
      ZrBaseOpenResult result;
      auto* request = new ZrEncryptionDesc(module, type, "0123456789abcdef", 16, nullptr);
      text += " first " + N(table.Open(name, first, result, ZR_DBOPEN_DICTIONARY, ZR_MODE_RD, 0, nullptr,
                                       nullptr, request, nullptr, 0, 0, 0));
      delete request;
    }
    const ZrEncryptionDesc same(module, type, "0123456789abcdef", 16, nullptr);
    const ZrEncryptionDesc another(module, other, "0123456789abcdef", 16, nullptr);
    for (const ZrEncryptionDesc* joining : {&same, &another, static_cast<const ZrEncryptionDesc*>(nullptr)}) {
      ZrBaseOpenResult result;
      int16_t id = -1;
      const int code = table.Open(name, id, result, ZR_DBOPEN_DICTIONARY, ZR_MODE_RD, 0, nullptr,
                                  nullptr, joining, nullptr, 0, 0, 0);
      text += " " + N(code) + ":" + N(id);
    }
    text += " count " + N(table.GetOpenCount(first));
    return text;
  });
  EXPECT_EQ(out, "0 first 0 0:0 -2630:-1 -2630:-1 count 2");
}
