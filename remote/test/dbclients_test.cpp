// Requests of a connection about the clients of its database and the
// server's files, and the administration requests of a database's
// settings, each sent by the client's own operation to a server on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "openhold.h"
#include "servtest.h"
#include "trfixture.h"
#include "zradmin.h"
#include "zradmop.h"
#include "zrdbmgr.h"
#include "zrdbidxlist.h"
#include "zrfileinfo.h"
#include "zrmemfile.h"
#include "zrparset.h"
#include "zrport.h"
#include "zrremoteadmin.h"
#include "zrservershell.h"
#include "zrset.h"
#include "zrtypemgr.h"

namespace {

const char kServer[] = "enableNativeAuth = 0\n";

// A connection named `name` with `db` of `dir` open.
int ConnectAndOpen(RawClient& raw, ZrMainServer& server, const TempDir& dir, const char* name, const char* db,
                   int16_t* id = nullptr) {
  int result = raw.Client().Connect(ZrString(name), ZrString("127.0.0.1"), ZrString(server.Name()),
                                    ZrString("tcp"), 10, 0);
  int16_t opened = -1;
  ZrString physical, dict((dir / "dict").c_str());
  if (result == 0)
    result = raw.Client().OpenDatabase(ZrString((dir / db).c_str()), opened, ZR_MODE_RDWR, physical, 0, 0, &dict,
                                       nullptr);
  if (id != nullptr) *id = opened;
  return result;
}

std::string NameAt(RawClient& raw, short index) {
  ZrString name("unset");
  ZrClientId id(99, 99);
  const int result = raw.Client().GetClientName(name, id, index);
  std::string text = N(result) + ":" + (name.IsEmpty() ? "" : name.StrGet());
  if (result == 0) text += ":" + N(id.GetFirst() != 0) + "/" + N(static_cast<unsigned long>(id));
  return text;
}

// A remote base whose registrations go to the server over the client's
// communication.
struct AdminBase : OpenBase {
  struct Forwarding : ZrBaseConnection {
    int GetRegistration(unsigned short kind, const ZrString& name, uint32_t& id) override {
      return comm->GetRegistration(kind, name, id);
    }
    ZrClientServerComm* comm = nullptr;
  };
  explicit AdminBase(ZrClientServerComm* comm) : OpenBase(ZrCommRemote) {
    connection.comm = comm;
    SetConnection(&connection);
  }
  Forwarding connection;
};

// The dictionary name the database's AdminInit reply names.
std::string DictionaryOf(RawClient& raw, uint32_t admin) {
  ZrString name("none");
  raw.Call(0xAA30, admin, 0x3001, 0, nullptr, [&](ZrZarnComJob* job) {
    uint32_t version = 0, sub = 0, disk = 0;
    uint16_t parms = 0;
    job->GetData(&version, kZrTypeDWord, 1);
    job->GetData(&sub, kZrTypeDWord, 1);
    job->GetData(&disk, kZrTypeDWord, 1);
    job->GetData(&parms, kZrTypeWord, 1);
    job->GetData(&name, kZrTypeString, 1);
  });
  return name.IsEmpty() ? std::string() : name.StrGet();
}

}  // namespace

// Three transactions on "db" in two connections, one on "db2" in a third:
// the count is per database, the names follow the process slots and each
// process's transactions in order, and an index at or beyond the count is
// the end of the set.
TEST(DatabaseClients, CountAndNamesOverTheTransactionsOfOneDatabase) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient first, second, other;
    std::string text = N(ConnectAndOpen(first, server, dir, "first", "db"));
    text += N(ConnectAndOpen(second, server, dir, "second", "db"));
    text += N(ConnectAndOpen(other, server, dir, "other", "db2"));
    uint32_t id = 0;
    auto count = [](RawClient& raw) {
      int number = -1;
      const int result = raw.Client().GetNumClients(number);
      return N(result) + ":" + N(number);
    };
    text += " none=" + count(first);
    text += " register=" + N(first.Register(id)) + N(first.Register(id)) + N(second.Register(id)) +
            N(other.Register(id));
    text += " db=" + count(second);
    text += " db2=" + count(other);
    // The client id carries the process and the handle (7) the transaction
    // was registered with.
    for (short index : {0, 1, 2, 3, -1}) text += " [" + N(index) + "]" + NameAt(second, index);
    text += " [0 of db2]" + NameAt(other, 0) + " [1 of db2]" + NameAt(other, 1);
    text += " deregister=" + N(first.Deregister(1));
    text += " after=" + count(first) + " [1]" + NameAt(first, 1);
    return text;
  });
  EXPECT_EQ(out,
            "000 none=0:0 register=0000 db=0:3 db2=0:1 [0]0:first:1/7 [1]0:first:1/7 [2]0:second:1/7 [3]-2005: "
            "[-1]-2005: [0 of db2]0:other:1/7 [1 of db2]-2005: deregister=0 after=0:2 [1]0:second:1/7");
}

// IsZARNFile answers with the kernel's test of the file the name maps to;
// an ordinary connection names no file outside the database directory,
// the superuser's does.
TEST(DatabaseClients, IsZarnFileAnswersWithTheKernelsTest) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    std::ofstream(dir / "text") << "no database here";
    RawClient ordinary, superuser;
    std::string text = N(ordinary.Connect(server));
    text += N(superuser.Client().Connect(ZrString("su"), ZrString("127.0.0.1"), ZrString(server.SuperuserName()),
                                         ZrString("tcp"), 10, 0));
    for (const std::string& name : {dir / "db/objects.dat", dir / "text", std::string()}) {
      const int local = ZrAdmin::IsZARNFile(ZrString(name.c_str()));
      const int remote = superuser.Client().IsZARNFile(ZrString(name.c_str()));
      text += " " + N(local) + (remote == local ? "=" : "!=" + N(remote));
    }
    const std::string outside = dir / "db";
    text += " ordinary=" + N(static_cast<int16_t>(ordinary.Client().IsZARNFile(ZrString(outside.c_str()))));
    text += "," + N(static_cast<int16_t>(ordinary.Client().IsZARNFile(ZrString("../db"))));
    return text;
  });
  EXPECT_EQ(out, "00 1= 0= 1= ordinary=-2031,-2031");
}

// The settings of a database through the client's administration object:
// file size limits, the backup switch, the index description list read
// and written back, the dictionary name set and read back by AdminInit,
// the files' information.
TEST(DatabaseSettings, AdministrationRequestsReachTheServersDatabase) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    int16_t id = -1;
    std::string text = N(ConnectAndOpen(raw, server, dir, "settings", "db", &id));
    AdminBase base(&raw.Client());
    ZrRemoteAdmin admin(&base, static_cast<unsigned short>(id), &raw.Client());
    text += " limit=" + N(admin.SetFileSizeLimit(1 << 30, 0));
    // Without replication the switch answers -2651.
    ZrString from("f"), to("t");
    text += " switch=" + N(admin.SwitchBackup(from, to, 0));
    ZrDBIdxDescList list;
    text += " fill=" + N(admin.FillDBIdxDescList(list)) + ":" + N(list.GetNum());
    text += " update=" + N(admin.UpdateDBIdxDescList(list, 0));
    uint32_t number = 0;
    raw.Client().GetRegistration(0xAA30, ZrString(""), number);
    const std::string original = DictionaryOf(raw, number);
    ZrDateTime time{ZrDate(), ZrTime()};
    text += " dict=" + N(admin.SetDBDictionary(ZrString("elsewhere"), ZrString(""), time));
    text += ":" + DictionaryOf(raw, number);
    text += " back=" + N(admin.SetDBDictionary(ZrString(original.c_str()), ZrString(""), time));
    text += ":" + N(DictionaryOf(raw, number) == original);
    // File information of the data file with its root block and of the
    // index file; a revision above 4 is refused.
    ZrFileInfoRootBlock data(4);
    ZrFileInfo index(4);
    text += " files=" + N(admin.DatabaseFileInfo(&data, &index));
    text += ":" + N(data.fileSize > 0 && data.clusterSize > 0) + N(index.fileSize > 0) + N(data.IsDictionary());
    ZrFileInfo newer(5);
    text += " newer=" + N(admin.DatabaseFileInfo(&newer, nullptr));
    // Databases are made through a dictionary: on a database the request
    // is refused and the server goes on serving.
    text += " create=" + N(admin.CreateDatabase(ZrString("made"), ZrString(""), ZrString(""), nullptr));
    text += " serving=" + N(admin.SetFileSizeLimit(0, 0));
    return text;
  });
  EXPECT_EQ(out, "0 limit=0 switch=-2651 fill=0:0 update=0 dict=0:elsewhere back=0:1 files=0:110 newer=-2509 create=-2002 serving=0");
}

// ActivateAccessPattern works in the client's transaction: without one
// -4004 and no identifier; with one the kernel's answer, and the empty
// name's identifier 0; a name the dictionary's patterns (none configured
// here) do not list -4107 and no identifier.
TEST(DatabaseSettings, ActivateAccessPatternNeedsTheClientsTransaction) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir);
    uint32_t admin = 0;
    raw.Client().GetRegistration(0xAA30, ZrString(""), admin);
    auto activate = [&](uint32_t transaction, const char* name) {
      int read = 1;
      uint16_t pattern = 0xFFFF;
      const int code = raw.Call(
          0xAA30, admin, 0x3073, transaction,
          [&](ZrZarnComJob* job) {
            ZrString text(name);
            return job->PutData(&text, kZrTypeString, 1);
          },
          [&](ZrZarnComJob* job) { read = job->GetData(&pattern, kZrTypeWord, 1); });
      return N(code) + (read == 0 ? ":" + N(pattern) : ":-");
    };
    text += " none=" + activate(0, "");
    uint32_t transaction = 0;
    text += " register=" + N(raw.Register(transaction));
    text += " empty=" + activate(transaction, "");
    text += " named=" + activate(transaction, "pattern");
    return text;
  });
  EXPECT_EQ(out, "0,0 none=-4004:- register=0 empty=0:0 named=-4107:-");
}

// The client's Properties request: the input set's strings are echoed
// into a new set; no values leave the caller's output as it was; a
// request the server refuses gives its code.
TEST(DatabaseClients, PropertiesSendTheSetAndReadTheAnswerIntoANewOne) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir);
    ZrTypeMgr* types = raw.Client().GetTypeMgr();
    ZrCSet in(types->MemLenGet(kZrTypeString, 1), 0, nullptr, 0);
    in.SetupForType(kZrTypeString);
    for (const char* value : {"first", "second", "third"}) {
      if (in.baseAppend(nullptr) == 0) *static_cast<ZrString*>(in.Element(in.GetNum() - 1)) = ZrString(value);
    }
    ZrSet* echoed = nullptr;
    text += " echo=" + N(raw.Client().DatabaseProperties(0x1071, kZrTypeString, &in, echoed));
    for (uint32_t i = 0; echoed != nullptr && i < echoed->GetNum(); ++i)
      text += std::string(i == 0 ? ":" : ",") + static_cast<ZrString*>(echoed->Element(i))->StrGet();
    delete echoed;
    ZrCSet empty(types->MemLenGet(kZrTypeString, 1), 0, nullptr, 0);
    empty.SetupForType(kZrTypeString);
    ZrSet* kept = &empty;
    text += " none=" + N(raw.Client().DatabaseProperties(0x1071, kZrTypeString, nullptr, kept)) + ":" +
            N(kept == &empty);
    ZrSet* refused = nullptr;
    text += " other=" + N(raw.Client().DatabaseProperties(0x1075, kZrTypeString, &in, refused)) + ":" +
            N(refused == nullptr);
    return text;
  });
  EXPECT_EQ(out, "0,0 echo=0:first,second,third none=0:1 other=-2516:1");
}

// The kernel's form of the request: a parameter set's values travel as
// strings and an echo comes back under the input's names; a check with a
// form the server refuses gives -2998, a type other than string -2998
// before anything is sent; a check of an unknown index service gives the
// server's own answer.
TEST(DatabaseClients, PropertiesOfAParameterSetTravelAsStrings) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir);
    ZrParameterSet in(3);
    in.Append(ZrString("className"), ZrString("Node"), 1);
    in.Append(ZrString("indexName"), ZrString("byValue"), 1);
    ZrParameterSet* answer = nullptr;
    text += " echo=" + N(raw.Client().DatabaseProperties(0x1071, kZrTypeString, &in, answer));
    for (uint32_t i = 0; answer != nullptr && i < answer->GetNum(); ++i) {
      const ZrString* name = nullptr;
      const ZrString* value = nullptr;
      if (answer->Element(i, name, value) == 0) text += std::string(i == 0 ? ":" : ",") + name->StrGet() + "=" + value->StrGet();
    }
    delete answer;
    struct Case {
      const char* label;
      uint32_t request;
      char type;
      std::vector<const char*> values;
    };
    const Case cases[] = {
        {"three", 0x1072, kZrTypeString, {"a", "b", "c"}},
        {"long", 0x1072, kZrTypeLong, {"a", "b"}},
        {"service", 0x1073, kZrTypeString, {"noSuchService"}},
        {"empty", 0x1071, kZrTypeString, {}},
    };
    for (const Case& c : cases) {
      ZrParameterSet set(4);
      for (const char* value : c.values) set.Append(ZrString(value), ZrString(value), 1);
      ZrParameterSet* got = nullptr;
      const int result = raw.Client().DatabaseProperties(c.request, c.type, &set, got);
      text += std::string(" ") + c.label + "=" + N(result) + (got == nullptr ? ":none" : ":set");
      delete got;
    }
    return text;
  });
  EXPECT_EQ(out,
            "0,0 echo=0:className=Node,indexName=byValue three=-2998:none long=-2998:none service=-5115:none "
            "empty=0:none");
}

// A client's surrogate fetch opens the database for the fetch alone: two
// fetches give separate blocks and leave nothing open; a connection
// working in a database is refused and keeps it.
TEST(DatabaseClients, SurrogatesAreFetchedThroughABriefOpening) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient idle, working;
    std::string text = N(idle.Client().Connect(ZrString("idle"), ZrString("127.0.0.1"), ZrString(server.Name()),
                                               ZrString("tcp"), 10, 0));
    text += N(ConnectAndOpen(working, server, dir, "working", "db2"));
    ZrClient* client = ServerClient(server, "idle");
    ZrClient* busy = ServerClient(server, "working");
    if (client == nullptr || busy == nullptr) return text + " no client";
    const ZrString name((dir / "db").c_str());
    ZrObjId first, second, none;
    text += " fetch=" + N(client->FetchSurrogates(name, first, 5)) + N(client->FetchSurrogates(name, second, 5));
    // The blocks do not overlap.
    const long step = static_cast<long>(second.low) - static_cast<long>(first.low);
    text += " apart=" + N(first.low != 0 && (step >= 5 || step <= -5));
    text += " open=" + N(client->CurrentEntry() != nullptr);
    text += " zero=" + N(client->FetchSurrogates(name, none, 0));
    text += " missing=" + N(client->FetchSurrogates(ZrString((dir / "nothing").c_str()), none, 5) < 0);
    text += " busy=" + N(busy->FetchSurrogates(name, none, 5)) + ":" + N(busy->CurrentEntry() != nullptr);
    uint32_t transaction = 0;
    text += " still=" + N(working.Register(transaction));
    return text;
  });
  EXPECT_EQ(out, "00 fetch=00 apart=1 open=0 zero=0 missing=1 busy=-2007:1 still=0");
}

// The surrogate fetch operation runs the administration shell's client's
// fetch for a superuser's connection (a replica's, to its primary): two
// operations get blocks of their number apart; a shell without a client
// and a number below 1 get nothing. An ordinary connection, which has not
// logged in to the named database, is refused (-2310) and its fetch opens
// nothing: the superuser's next block follows the last one directly.
TEST(DatabaseClients, TheSurrogateFetchOperationFetchesForTheShellsClient) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient idle, ordinary;
    std::string text = N(idle.Client().Connect(ZrString("idle"), ZrString("127.0.0.1"),
                                               ZrString(server.SuperuserName()), ZrString("tcp"), 10, 0));
    text += N(ordinary.Client().Connect(ZrString("ordinary"), ZrString("127.0.0.1"), ZrString(server.Name()),
                                        ZrString("tcp"), 10, 0));
    ZrClient* client = ServerClient(server, "idle");
    ZrClient* other = ServerClient(server, "ordinary");
    if (client == nullptr || other == nullptr) return text + " no client";
    ZrRealServerAdminShell shell(client, &server);
    ZrRealServerAdminShell otherShell(other, &server);
    ZrRealServerAdminShell alone(nullptr, &server);
    const ZrString name((dir / "db").c_str());
    ZrShellFetchSurrogatesOperation first(name, 7), second(name, 7), none(name, 0);
    text += " fetch=" + N(first.Execute(&shell, nullptr));
    text += N(second.Execute(&shell, nullptr));
    const long step = static_cast<long>(second.surrogate_.low) - static_cast<long>(first.surrogate_.low);
    text += " apart=" + N(first.surrogate_.low != 0 && (step >= 7 || step <= -7));
    text += " alone=" + N(ZrShellFetchSurrogatesOperation(name, 7).Execute(&alone, nullptr));
    text += " zero=" + N(none.Execute(&shell, nullptr));
    text += ":" + N(none.surrogate_.low);
    ZrShellFetchSurrogatesOperation refused(name, 7), third(name, 7);
    text += " ordinary=" + N(refused.Execute(&otherShell, nullptr)) + ":" + N(refused.surrogate_.low);
    text += " next=" + N(third.Execute(&shell, nullptr));
    text += ":" + N(static_cast<long>(third.surrogate_.low) - static_cast<long>(second.surrogate_.low) == step);
    // The clients' entries are read under the table's lock, as their worker
    // threads read and clear them.
    server.DBMgr()->Lock();
    text += " open=" + N(client->CurrentEntry() != nullptr) + N(other->CurrentEntry() != nullptr);
    server.DBMgr()->Unlock();
    return text;
  });
  EXPECT_EQ(out, "00 fetch=00 apart=1 alone=-2999 zero=-2002:0 ordinary=-2310:0 next=0:1 open=00");
}

// A surrogate fetch while another worker of the same client opens a
// database: the open, which gives back the client's current entry first,
// waits until the fetch has closed its brief opening, so that it neither
// closes the base under the fetch nor has its own opening closed by the
// fetch; the fetch gets its block and the client works in its database.
TEST(DatabaseClients, AnOpenDuringASurrogateFetchWaitsForTheFetchsClose) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    std::string text = N(raw.Connect(server));
    text += " threads=" + N(AddWorker(raw));
    ZrClient* client = ServerClient(server, "raw");
    if (client == nullptr) return text + " no client";
    const ZrString name((dir / "db").c_str());
    // The fetch's physical open holds until the Open arrives.
    ArmHoldForARequest();
    ZrDBdsc::SetOpenHook(&HoldForARequest);
    ZrClient::SetRequestHook(&NoteRequestArrival);
    std::atomic<int> fetched{1};
    ZrObjId first;
    std::thread fetch([&] { fetched = client->FetchSurrogates(name, first, 5); });
    text += AwaitHolding() ? " fetching" : " not-fetching";
    text += " open=" + N(OpenRequest(raw, dir, "db"));
    fetch.join();
    ZrClient::SetRequestHook(nullptr);
    ZrDBdsc::SetOpenHook(nullptr);
    text += " fetch=" + N(fetched.load()) + " block=" + N(first.low != 0);
    uint32_t transaction = 0;
    text += " register=" + N(raw.Register(transaction));
    return text;
  });
  EXPECT_EQ(out, "0 threads=2 fetching open=0 fetch=0 block=1 register=0");
}

// Databases are made through the dictionary: a connection working in it
// creates one. An ordinary connection names no file outside the database
// directory; the superuser's may.
TEST(DatabaseSettings, CreateDatabaseThroughTheDictionary) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    auto create = [&](RawClient& raw, const char* service, const std::string& made) {
      int result = raw.Client().Connect(ZrString("creator"), ZrString("127.0.0.1"), ZrString(service),
                                        ZrString("tcp"), 10, 0);
      int16_t id = -1;
      ZrString physical;
      // Flag bit 1: the name is a dictionary's.
      if (result == 0)
        result = raw.Client().OpenDatabase(ZrString((dir / "dict").c_str()), id, ZR_MODE_RDWR, physical, 2, 0,
                                           nullptr, nullptr);
      if (result != 0) return "open " + N(result);
      AdminBase base(&raw.Client());
      ZrRemoteAdmin admin(&base, static_cast<unsigned short>(id), &raw.Client());
      const int created = admin.CreateDatabase(ZrString(made.c_str()), ZrString(""), ZrString(""), nullptr);
      raw.Client().CloseDatabase(id);
      struct stat status {};
      return N(created) + ":" + N(::stat((made + "/objects.dat").c_str(), &status) == 0);
    };
    RawClient ordinary, superuser;
    const int boxes = zrport::LastMessageBox().calls;
    std::string text = "ordinary=" + create(ordinary, server.Name(), dir / "outside");
    text += " superuser=" + create(superuser, server.SuperuserName(), dir / "made");
    // The creation holds the dictionary's lock in write mode: no reader
    // was raised to a writer (which the mutex reports in a message box).
    text += " boxes=" + N(zrport::LastMessageBox().calls - boxes);
    return text;
  });
  EXPECT_EQ(out, "ordinary=-2031:0 superuser=0:1 boxes=0");
}

// The server's table of opened databases over a running server: its trace
// lines reach the server's console above verbose level 13 (a level changed
// while the server runs counts from then on), and a Close Database whose
// last close fails answers the base's code.
TEST(ServedTable, TracesAboveLevel13AndTheResultOfTheLastClose) {
  std::string out;
  for (int level : {13, 14}) {
    const std::string config = std::string(kServer) + "verboseMode = " + N(level) + "\n";
    out += WithServer(config, [&](ZrMainServer& server, const TempDir& dir) {
      RawClient raw;
      int16_t id = -1;
      std::string text = N(level) + ": " + N(ConnectAndOpen(raw, server, dir, "tables", "db", &id));
      ZrDBMgr* table = server.DBMgr();
      // A second opening of the client's entry, by its slot, closes the
      // base behind the table's back and goes again.
      ZrBaseOpenResult joined;
      int16_t slot = id;
      text += N(table->Open(ZrString(""), slot, joined, 0, ZR_MODE_RD, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0));
      ZrBase* base = joined.GetBase();
      if (base == nullptr) return text + " no base";
      text += N(base->Close());
      text += N(table->Close(slot, ZR_MODE_RD));
      text += " close=" + N(raw.Client().CloseDatabase(id));
      text += " count=" + N(table->GetOpenCount(id));
      // From here on the table traces in either case.
      server.SetVerbose(14, 0);
      int16_t second = -1;
      ZrString physical, dict((dir / "dict").c_str());
      text += " db2=" + N(raw.Client().OpenDatabase(ZrString((dir / "db2").c_str()), second, ZR_MODE_RDWR, physical,
                                                    0, 0, &dict, nullptr));
      text += N(raw.Client().CloseDatabase(second));
      // The console command's close of a base closed behind the table's
      // back tells the failure; the command's level change counts too.
      server.Command("verbose=13", 0);
      ZrBaseOpenResult again;
      int16_t third = -1;
      text += " command=" + N(table->Open(ZrString((dir / "db").c_str()), third, again, 0, ZR_MODE_RD, 0, nullptr,
                                          nullptr, nullptr, nullptr, 0, 0, 0));
      if (again.GetBase() != nullptr) text += N(again.GetBase()->Close());
      server.Command(("close=" + N(third)).c_str(), 0);
      text += N(table->GetOpenCount(third));
      const std::string console = ReadFile(dir / "console.txt");
      const std::string db = dir / "db", db2 = dir / "db2";
      auto has = [&](const std::string& line) { return N(console.find(line + "\n") != std::string::npos); };
      text += " db:" + has("open base " + db + " physical; dbid " + N(id)) +
              has("open base " + db + " to oriOpencount 1 (opencount 1)") +
              has("open base " + db + " to oriOpencount 2 (opencount 2)") +
              has("closing base " + db + " to opencount 0") + has("closing base " + db + " physical");
      text += " db2:" + has("open base " + db2 + " physical; dbid " + N(second)) +
              has("closing base " + db2 + " to opencount 0") + has("closing base " + db2 + " physical");
      int physicalOpens = 0;
      for (size_t at = console.find("open base " + db + " physical"); at != std::string::npos;
           at = console.find("open base " + db + " physical", at + 1))
        ++physicalOpens;
      text += " failed:" + N(console.find("close failed with -2008 (") != std::string::npos) + N(physicalOpens);
      return text + "\n";
    });
  }
  EXPECT_EQ(out,
            "13: 0000 close=-2008 count=0 db2=00 command=000 db:00000 db2:111 failed:10\n"
            "14: 0000 close=-2008 count=0 db2=00 command=000 db:11110 db2:111 failed:11\n");
}

// The master dictionary that a client's open parameters name for a
// dictionary must be one: naming the client's own database is refused, and
// the server goes on serving.
TEST(ServedTable, AClientsMasterIdentifierMustNameAMasterDictionary) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient first, second;
    int16_t id = -1;
    std::string text = N(ConnectAndOpen(first, server, dir, "first", "db", &id));
    text += ":" + N(id) + " " + N(second.Connect(server));
    ZrParameterSet parameters;
    parameters.Append(ZrString("MasterId"), ZrString(N(id).c_str()), 0);
    int16_t dictionary = -1;
    ZrString physical;
    text += " master=" + N(second.Client().OpenDatabase(ZrString((dir / "dict").c_str()), dictionary, ZR_MODE_RD,
                                                        physical, ZR_DBOPEN_DICTIONARY, 0, nullptr, &parameters));
    int16_t other = -1;
    ZrString dict((dir / "dict").c_str());
    text += " db2=" + N(second.Client().OpenDatabase(ZrString((dir / "db2").c_str()), other, ZR_MODE_RDWR, physical,
                                                     0, 0, &dict, nullptr));
    return text;
  });
  EXPECT_EQ(out, "0:1 0 master=-2002 db2=0");
}
