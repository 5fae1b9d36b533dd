// A database over a master dictionary served to raw clients, while a
// request opens a dictionary of the master on demand (the dictionary a
// class lives in opens the first time a request needs it): such a request
// holds its object and the base's lock, and takes the table's lock for the
// open, so a close of the database must wait for the base's lock and for
// the request's hold with the table's lock let go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "numberedmaster.h"
#include "servtest.h"
#include "zrclient.h"
#include "zrdbmgr.h"
#include "zrinternalclient.h"
#include "zrmainserver.h"
#include "zrservadmin.h"
#include "zrservershell.h"

namespace {

// The master opens its dictionaries as requests need them.
const char kConfig[] = "enableNativeAuth = 0\ndeferredSubSchemaOpen = 1\ndisableSchedulerThread = 1\n";

// The master "m/M" with the imported "m/s1" and the added "m/s2", which
// opens on demand, and "m/db" over it.
int MakeMasterDatabase(const TempDir& dir) {
  std::filesystem::create_directory(dir / "m");
  return numberedmaster::MakeMaster(dir / "m");
}

// Open "m/db" with the master as its dictionary: the open's code.
int OpenOverMaster(RawClient& raw, const TempDir& dir, int16_t& id) {
  ZrString physical, master((dir / "m/M").c_str());
  return raw.Client().OpenDatabase(ZrString((dir / "m/db").c_str()), id, ZR_MODE_RDWR, physical, 0, 0, &master,
                                   nullptr);
}

// DescribeClass (0x3400) of C, the master's class 10001 of "s2", on the
// administration service: "<code>:<class name>".
std::string DescribeC(RawClient& raw) {
  ZrString name;
  const int code = raw.Call(
      0xAA30, AdminNumber(raw), 0x3400, 0,
      [](ZrZarnComJob* job) {
        ZrClassId id = numberedmaster::CClass();
        ZrString none("");
        int r = job->PutData(&id, kZrTypeClassId, 1);
        if (r == 0) r = job->PutData(&none, kZrTypeString, 1);
        return r;
      },
      [&](ZrZarnComJob* job) {
        ZrClassId own;
        if (job->GetData(&own, kZrTypeClassId, 1) == 0) job->GetData(&name, kZrTypeString, 1);
      });
  return N(code) + ":" + (name.StrGet() != nullptr ? name.StrGet() : "");
}

// Once armed, the first demand of a sub-dictionary starts `closeWhileHeld`
// on a thread of its own and goes on once a request has arrived after it
// (the close) and a little time has passed, or the close is done: the
// close then runs while the demanding request holds the base's lock.
std::atomic<bool> demandArmed{false};
std::atomic<bool> demanding{false};
std::atomic<bool> closeArrived{false};

void NoteCloseArrival(int phase) {
  if (phase == 1 && demanding) closeArrived = true;
}

void CloseAtDemand() {
  if (!demandArmed.exchange(false)) return;
  closeArrived = false;
  demanding = true;
  StartCloser();
  for (int i = 0; i < 2000 && !closeArrived; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::unique_lock<std::mutex> hold(closeLock);
  closeChanged.wait_for(hold, std::chrono::milliseconds(300), [] { return closeEnded; });
  demanding = false;
}

// Switches recovery on for "m/db", which external backups need.
int EnableRecovery(const TempDir& dir) {
  ZrMasterDict master;
  ZrBase db;
  int result = master.Connect(ZrString("LOCAL"));
  if (result == 0) result = master.Open(ZrString((dir / "m/M").c_str()), 4, nullptr, 0);
  if (result == 0) result = db.Connect(ZrString("LOCAL"));
  if (result == 0) result = db.Open(ZrString((dir / "m/db").c_str()), 2, &master, 0);
  if (result == 0) result = db.EnableRecovery();
  if (db.GetState() == ZrBaseOpened) db.Close();
  if (master.GetState() == ZrBaseOpened) master.Close();
  return result;
}

// What a case of the exclusive holds below works with: the server, the
// first client and its opening, and a third client "other" without one.
struct HoldPeers {
  ZrMainServer& server;
  const TempDir& dir;
  RawClient& a;
  int16_t ida;
  RawClient& other;
  ZrInternalClient* internal;
};

}  // namespace

// Two clients on the database: the second one's DescribeClass of a class
// of the dictionary that opens on demand holds the base's lock when it asks
// the table for that dictionary, and meanwhile the first one closes its
// opening or changes its open mode, a third one's surrogate fetch opens
// the database for the fetch, the server's external backup of it ends
// (its internal client closes its opening), or a third one's index update
// opens it for maintenance and closes it: each takes the base's lock
// exclusively. Each now waits for the base's lock with the table's lock
// let go: the description is answered as the class's, the request answers
// 0, and the second client goes on (before, the close, the mode change, the
// fetch and the backup's end held the table's lock while they waited for
// the base's, and the description held the base's while it waited for the
// table's: neither ever answered; the update took the base's lock without
// the table's already).
TEST(CloseOrder, AnotherClientsOnDemandOpenAndAnExclusiveHoldDoNotWaitForEachOther) {
  struct Case {
    const char* label;
    bool recovery;                       // external backups need it
    std::string (*prepare)(HoldPeers&);  // before the demand
    const char* prepared;                // what it answers
    int (*send)(HoldPeers&);
  } cases[] = {
      {"close", false, nullptr, "", [](HoldPeers& p) { return CloseRequest(p.a, p.ida); }},
      {"mode", false, nullptr, "", [](HoldPeers& p) { return p.a.Client().ChangeOpenMode(p.ida, ZR_MODE_RD); }},
      {"fetch", false, nullptr, "",
       [](HoldPeers& p) {
         ZrClient* client = ServerClient(p.server, "other");
         if (client == nullptr) return -1;
         // Not a request: it arrives as it is called.
         closeArrived = true;
         ZrObjId first;
         const int fetched = client->FetchSurrogates(ZrString((p.dir / "m/db").c_str()), first, 5);
         return fetched == 0 && first.low == 0 ? -2 : fetched;
       }},
      {"backup", true,
       [](HoldPeers& p) {
         // The backup's own end takes the base's lock before the close:
         // the kernel's backup ends here, and the case closes the internal
         // client's opening.
         const ZrString name((p.dir / "m/db").c_str());
         ZrString directory, file;
         std::string text = " begin=" + N(p.server.BeginExternalBackup(nullptr, name, directory, file));
         ZrExternalBackupClient* client = nullptr;
         p.server.FindExternalBackupClient(nullptr, name, client);
         p.internal = client;
         ZrBase* base = client != nullptr ? client->GetBase() : nullptr;
         return text + " ended=" + N(base != nullptr ? base->EndExternalBackup() : -1);
       },
       " begin=0 ended=0",
       [](HoldPeers& p) {
         closeArrived = true;
         ZrBase* base = p.internal != nullptr ? p.internal->GetBase() : nullptr;
         return base != nullptr ? p.internal->CloseDB(base->GetDBid()) : -1;
       }},
      {"update", false, nullptr, "",
       [](HoldPeers& p) {
         return p.other.Call(0xAA10, 1, 0x1024, 0, [&](ZrZarnComJob* job) {
           ZrString name((p.dir / "m/db").c_str());
           uint32_t rate = 10;
           ZrEncryptionDesc none;
           ZrParameterSet parameters;
           int r = job->PutData(&name, kZrTypeString, 1);
           if (r == 0) r = job->PutData(&rate, kZrTypeDWord, 1);
           if (r == 0) r = job->PutEncryptionDesc(&none);
           if (r == 0) r = job->PutData(parameters);
           return r;
         });
       }},
  };
  for (const Case& c : cases) {
    std::string out = WithServer(kConfig, [&](ZrMainServer& server, const TempDir& dir) {
      std::string text = "made " + N(MakeMasterDatabase(dir));
      if (c.recovery) text += "," + N(EnableRecovery(dir));
      RawClient a, b, other;
      int16_t ida = -1, idb = -1;
      text += " " + N(a.Connect(server));
      text += "," + N(OpenOverMaster(a, dir, ida));
      text += " " + N(b.Connect(server));
      text += "," + N(OpenOverMaster(b, dir, idb));
      text += " other=" + N(other.Client().Connect(ZrString("other"), ZrString("127.0.0.1"), ZrString(server.Name()),
                                                   ZrString("tcp"), 10, 0));
      HoldPeers peers{server, dir, a, ida, other, nullptr};
      if (c.prepare != nullptr) text += c.prepare(peers);
      {
        std::lock_guard<std::mutex> hold(closeLock);
        closeWaited = closeEnded = false;
        closeAnswer = 1;
      }
      closeWhileHeld = [&] { return c.send(peers); };
      ZrClient::SetRequestHook(&NoteCloseArrival);
      demandArmed = true;
      ZrServAdmin::SetSubSchemaHook(&CloseAtDemand);
      WatchForDeadlock("an on-demand open of another client and an exclusive hold");
      text += " describe=" + DescribeC(b);
      if (closer.joinable()) closer.join();
      demandArmed = false;
      ZrServAdmin::SetSubSchemaHook(nullptr);
      ZrClient::SetRequestHook(nullptr);
      text += " arrived=" + N(closeArrived.load()) + " answer=" + N(closeAnswer);
      text += " again=" + DescribeC(b);
      text += " closeb=" + N(b.Client().CloseDatabase(idb));
      return text;
    });
    EXPECT_EQ(out, std::string("made 0") + (c.recovery ? ",0" : "") + " 0,0 0,0 other=0" + c.prepared +
                       " describe=0:C arrived=1 answer=0 again=0:C closeb=0")
        << c.label;
  }
}

// The client's lookup of the bucket of the class that the dictionary opened
// on demand holds the registration service; the last close of the
// database, sent by the client's other worker meanwhile, waits for the hold,
// and the lookup then asks the table for the dictionary. The close now
// waits for the hold with the table's lock let go: the lookup answers the
// bucket, the close answers 0, and the database opens again and answers
// the same lookup (before, the close waited for the hold under the table's
// lock, which the lookup waited for: neither ever answered).
TEST(CloseOrder, AnOnDemandOpenUnderAHoldAndTheLastCloseDoNotWaitForEachOther) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    std::string text = "made " + N(MakeMasterDatabase(dir));
    RawClient a;
    int16_t id = -1;
    text += " " + N(a.Connect(server));
    text += "," + N(OpenOverMaster(a, dir, id));
    text += " worker=" + N(AddWorker(a));
    auto lookUp = [&] {
      uint32_t number = 0;
      const int code = a.Client().GetRegistration(ZR_COMREG_BUCKET, ZrString("10001"), number);
      return N(code) + ":" + N(number != 0);
    };
    text += RequestWhileClosing(
        ZR_COMREG_REGISTRATION, [&] { return CloseRequest(a, id); }, [&] { return " held=" + lookUp(); },
        "an on-demand open under a hold and the close of its database");
    text += " reopen=" + N(OpenOverMaster(a, dir, id));
    text += " again=" + lookUp();
    text += " closed=" + N(a.Client().CloseDatabase(id));
    return text;
  });
  EXPECT_EQ(out, "made 0 0,0 worker=2 held=0:1 waited close=0 reopen=0 again=0:1 closed=0");
}

// The operator's dictionary test on a client that has the master open as
// its database, while the client's other worker asks for a description of
// a class of the dictionary that opens on demand: the request holds the
// master's administration and then its lock, and asks the table for the
// dictionary. The test now waits for the hold with the table's lock let go:
// the description is answered, the master is closed and opened again, and
// it answers the client once more (before, the test waited for the hold
// under the table's lock, which the request waited for: neither ever went
// on).
TEST(CloseOrder, TheDictionaryTestAndAnOnDemandOpenOfItsClientDoNotWaitForEachOther) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    std::string text = "made " + N(MakeMasterDatabase(dir));
    RawClient a;
    int16_t id = -1;
    ZrString physical;
    text += " " + N(a.Connect(server));
    text += "," + N(a.Client().OpenDatabase(ZrString((dir / "m/M").c_str()), id, ZR_MODE_RD, physical,
                                            ZR_DBOPEN_DICTIONARY, 0, nullptr, nullptr));
    ZrClient* client = ServerClient(server, "raw");
    const std::string command = "test=" + N(client != nullptr ? client->GetPID() : 0);
    text += " worker=" + N(AddWorker(a));
    const size_t before = ReadFile(dir / "console.txt").size();
    text += RequestWhileClosing(
        ZR_COMREG_ADMIN, [&] { return server.Command(command.c_str(), 0); }, [&] { return " held=" + DescribeC(a); },
        "an on-demand open holding the administration of its master and the dictionary test");
    const std::string added = ReadFile(dir / "console.txt").substr(before);
    text += added == "dict=" + (dir / "m/M") + command + " succeeded\n" ? " reopened" : " '" + added + "'";
    text += " again=" + DescribeC(a);
    text += " closed=" + N(a.Client().CloseDatabase(id));
    return text;
  });
  EXPECT_EQ(out, "made 0 0,0 worker=2 held=0:C waited close=0 reopened again=0:C closed=0");
}

namespace {

// Once armed, the first demand of a sub-dictionary starts the writer and
// then the registration, each on a thread of its own, and goes on once each
// has arrived as a request and a little time has passed: the writer then
// waits for the base's lock, which the demanding request holds as a reader,
// and the registration comes after it.
std::atomic<bool> queueArmed{false};
std::atomic<int> arrivals{0};
std::function<int()> writerSend, registrationSend;
std::thread writer, registration;
std::atomic<int> writerAnswer{1}, registrationAnswer{1};

void CountArrival(int phase) {
  if (phase == 1 && demanding) ++arrivals;
}

void QueueAtDemand() {
  if (!queueArmed.exchange(false)) return;
  demanding = true;
  auto start = [](std::thread& thread, std::function<int()>& send, std::atomic<int>& answer, int count) {
    thread = std::thread([&send, &answer] { answer = send(); });
    for (int i = 0; i < 2000 && arrivals < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  start(writer, writerSend, writerAnswer, 1);
  start(registration, registrationSend, registrationAnswer, 2);
  demanding = false;
}

// Runs b's DescribeClass of C with the writer and the third party queued at
// its demand (writerSend, registrationSend), under the deadlock watch named
// `what`, and waits for both: " describe=<answer> arrived=<n> mode=<the
// writer's answer>"; the third party's answer is in registrationAnswer.
std::string DescribeWithQueuedWriterAndThird(RawClient& b, const char* what) {
  ZrClient::SetRequestHook(&CountArrival);
  queueArmed = true;
  ZrServAdmin::SetSubSchemaHook(&QueueAtDemand);
  WatchForDeadlock(what);
  std::string text = " describe=" + DescribeC(b);
  if (writer.joinable()) writer.join();
  if (registration.joinable()) registration.join();
  queueArmed = false;
  ZrServAdmin::SetSubSchemaHook(nullptr);
  ZrClient::SetRequestHook(nullptr);
  return text + " arrived=" + N(arrivals.load()) + " mode=" + N(writerAnswer.load());
}

// Open the master "m/M" itself as the database, read only: the open's code.
int OpenMaster(RawClient& raw, const TempDir& dir, int16_t& id) {
  ZrString physical;
  return raw.Client().OpenDatabase(ZrString((dir / "m/M").c_str()), id, ZR_MODE_RD, physical, ZR_DBOPEN_DICTIONARY,
                                   0, nullptr, nullptr);
}

}  // namespace

// Three clients on the database: the second one's DescribeClass of a class
// of the dictionary that opens on demand holds the base's lock as a reader
// when it asks the table for that dictionary; meanwhile the third one's
// mode change waits for the base's lock as a writer, and then the first one
// registers a transaction, or deregisters one, which takes the base's lock
// as a reader, after the waiting writer. The registration and the
// deregistration now take the base's lock without the table's: the
// description is answered, then the mode change, then the (de)registration,
// and the clients go on (before, the registration held the table's lock
// while it waited behind the writer, the writer waited for the
// description, and the description for the table's lock: none ever
// answered).
TEST(CloseOrder, AnOnDemandOpenAWaitingWriterAndARegistrationDoNotWaitForEachOther) {
  struct Case {
    const char* label;
    bool registered;  // a transaction of the first client's before the demand
    int (*send)(RawClient& a, uint32_t& id);
  } cases[] = {
      {"register", false, [](RawClient& a, uint32_t& id) { return a.Register(id) == 0 && id != 0 ? 0 : -1; }},
      {"deregister", true, [](RawClient& a, uint32_t& id) { return a.Deregister(id); }},
  };
  for (const Case& c : cases) {
    std::string out = WithServer(kConfig, [&](ZrMainServer& server, const TempDir& dir) {
      std::string text = "made " + N(MakeMasterDatabase(dir));
      RawClient a, b, w;
      int16_t ida = -1, idb = -1, idw = -1;
      text += " " + N(a.Connect(server));
      text += "," + N(OpenOverMaster(a, dir, ida));
      text += " " + N(b.Connect(server));
      text += "," + N(OpenOverMaster(b, dir, idb));
      text += " " + N(w.Connect(server));
      text += "," + N(OpenOverMaster(w, dir, idw));
      uint32_t transaction = 0;
      if (c.registered) text += " registered=" + N(a.Register(transaction));
      writerAnswer = registrationAnswer = 1;
      arrivals = 0;
      writerSend = [&] { return w.Client().ChangeOpenMode(idw, ZR_MODE_RD); };
      registrationSend = [&] { return c.send(a, transaction); };
      text += DescribeWithQueuedWriterAndThird(b, "an on-demand open, a waiting writer and a registration");
      text += std::string(" ") + c.label + "=" + N(registrationAnswer.load());
      text += " again=" + DescribeC(b);
      text += " closed=" + N(a.Client().CloseDatabase(ida));
      text += N(b.Client().CloseDatabase(idb));
      text += N(w.Client().CloseDatabase(idw));
      return text;
    });
    EXPECT_EQ(out, std::string("made 0 0,0 0,0 0,0") + (c.registered ? " registered=0" : "") +
                       " describe=0:C arrived=2 mode=0 " + c.label + "=0 again=0:C closed=000")
        << c.label;
  }
}

namespace {

// Once armed, the first close of an entry that runs while the master's
// entry `masterSlot` has no openings left (the master's own last close)
// starts `openDuring` on a thread of its own and lets it reach the table's
// lock before the close goes on.
std::atomic<bool> masterCloseArmed{false};
std::atomic<int> masterSlot{-1};
std::atomic<ZrDBMgr*> watchedTable{nullptr};
std::function<int()> openDuring;
std::thread opener;
std::atomic<int> openerAnswer{1};

void OpenAtMasterClose() {
  ZrDBMgr* table = watchedTable.load();
  if (table == nullptr || !masterCloseArmed.load()) return;
  if (table->GetOpenCount(static_cast<int16_t>(masterSlot.load())) != 0) return;
  if (!masterCloseArmed.exchange(false)) return;
  opener = std::thread([] { openerAnswer = openDuring(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace

// A dictionary of the master opened by a client of its own (with the
// master's identifier) holds an opening of the master; once the client on
// the database over the master has gone, that hold is the master's last
// opening, and the dictionary's last close gives it back and so closes the
// master, which closes the dictionary its administration opened on demand.
// Another client opens the database over the master meanwhile. The
// master's close now runs as any last close, with the table's lock let go
// and its entry shown to nobody: the other client's open waits for the
// close's end and opens the master anew, its description is answered
// and its close answers 0 (before, the master closed under the table's
// lock with its entry still shown without openings, and the close of its
// on-demand dictionary let the table's lock go in between: the other
// client's open joined the entry being closed, and its database met a
// master that was not open, which the kernel asserted, ending the server).
TEST(CloseOrder, TheMastersCloseByItsLastHeldDictionaryLetsNoOpenerJoinIt) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    std::string text = "made " + N(MakeMasterDatabase(dir));
    RawClient a, other, d;
    int16_t ida = -1, idm = -1, ids1 = -1, idd = -1;
    text += " " + N(a.Connect(server));
    text += "," + N(OpenOverMaster(a, dir, ida));
    // The dictionary "s2" opens on demand, under the master's administration.
    text += " describe=" + DescribeC(a);
    ZrString physical;
    text += " other=" + N(other.Connect(server));
    text += "," + N(other.Client().OpenDatabase(ZrString((dir / "m/M").c_str()), idm, ZR_MODE_RD, physical,
                                                ZR_DBOPEN_DICTIONARY, 0, nullptr, nullptr));
    ZrParameterSet parameters;
    parameters.Append(ZrString("MasterId"), ZrString(N(idm).c_str()), 0);
    text += "," + N(other.Client().OpenDatabase(ZrString((dir / "m/s1").c_str()), ids1, ZR_MODE_RD, physical,
                                                ZR_DBOPEN_DICTIONARY, 0, nullptr, &parameters));
    text += " closea=" + N(a.Client().CloseDatabase(ida));
    text += " held=" + N(server.DBMgr()->GetOpenCount(idm));
    text += " d=" + N(d.Connect(server));
    openerAnswer = 1;
    openDuring = [&] { return OpenOverMaster(d, dir, idd); };
    masterSlot = idm;
    watchedTable = server.DBMgr();
    masterCloseArmed = true;
    ZrDBdsc::SetOpenHook(&OpenAtMasterClose);
    WatchForDeadlock("a master's close by its last held dictionary and an open over it");
    text += " closes1=" + N(other.Client().CloseDatabase(ids1));
    if (opener.joinable()) opener.join();
    ZrDBdsc::SetOpenHook(nullptr);
    text += " started=" + N(!masterCloseArmed.load()) + " open=" + N(openerAnswer.load());
    text += " describe=" + DescribeC(d);
    text += " closed=" + N(d.Client().CloseDatabase(idd));
    return text;
  });
  EXPECT_EQ(out, "made 0 0,0 describe=0:C other=0,0,0 closea=0 held=1 d=0 closes1=0 started=1 open=0 "
                 "describe=0:C closed=0");
}


// Two clients with the master open as their database and a third one
// without a database: the first one's DescribeClass of a class of the
// dictionary that opens on demand holds the master's lock as a reader when
// it asks the table for that dictionary; meanwhile the second one's mode
// change waits for the master's lock as a writer, and then the third one's
// surrogate fetch opens the database over the master for the first time,
// whose open reads the master's list of dictionaries under the master's
// lock as a reader, after the waiting writer. The fetch's open now runs
// with the table's lock let go, as a client's open of a database does: the
// description is answered, then the mode change, then the fetch with a
// block, and the clients go on (before, the fetch opened the database under
// the table's lock while it waited behind the writer, the writer waited for
// the description, and the description for the table's lock: none ever
// answered).
TEST(CloseOrder, AnOnDemandOpenAWaitingWriterOfTheMasterAndAFetchsFirstOpenDoNotWaitForEachOther) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    std::string text = "made " + N(MakeMasterDatabase(dir));
    RawClient b, w, other;
    int16_t idb = -1, idw = -1;
    text += " " + N(b.Connect(server));
    text += "," + N(OpenMaster(b, dir, idb));
    text += " " + N(w.Connect(server));
    text += "," + N(OpenMaster(w, dir, idw));
    text += " other=" + N(other.Client().Connect(ZrString("other"), ZrString("127.0.0.1"), ZrString(server.Name()),
                                                 ZrString("tcp"), 10, 0));
    writerAnswer = registrationAnswer = 1;
    arrivals = 0;
    writerSend = [&] { return w.Client().ChangeOpenMode(idw, ZR_MODE_RD); };
    registrationSend = [&] {
      ZrClient* client = ServerClient(server, "other");
      if (client == nullptr) return -1;
      // Not a request: it arrives as it is called.
      ++arrivals;
      ZrObjId first;
      const int fetched = client->FetchSurrogates(ZrString((dir / "m/db").c_str()), first, 5);
      return fetched == 0 && first.low == 0 ? -2 : fetched;
    };
    text += DescribeWithQueuedWriterAndThird(b, "an on-demand open, a waiting writer of the master and a fetch's first open");
    text += " fetch=" + N(registrationAnswer.load());
    text += " again=" + DescribeC(b);
    text += " closed=" + N(b.Client().CloseDatabase(idb)) + N(w.Client().CloseDatabase(idw));
    return text;
  });
  EXPECT_EQ(out, "made 0 0,0 0,0 other=0 describe=0:C arrived=2 mode=0 fetch=0 again=0:C closed=00");
}

// As above, with the administration shell's database information on the
// database over the master as the third party: its open of the database is
// the database's first, which reads the master's list of dictionaries under
// the master's lock as a reader, after the waiting writer. The open now
// runs with the table's lock let go: the description is answered, then the
// mode change, then the information (before, the information opened the
// database under the table's lock while it waited behind the writer, and
// none ever answered).
TEST(CloseOrder, AnOnDemandOpenAWaitingWriterOfTheMasterAndADatabaseInformationDoNotWaitForEachOther) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    std::string text = "made " + N(MakeMasterDatabase(dir));
    RawClient b, w;
    int16_t idb = -1, idw = -1;
    text += " " + N(b.Connect(server));
    text += "," + N(OpenMaster(b, dir, idb));
    text += " " + N(w.Connect(server));
    text += "," + N(OpenMaster(w, dir, idw));
    ZrRealServerAdminShell shell(nullptr, &server);
    ZrString path, schema;
    unsigned long openCount = 9;
    writerAnswer = registrationAnswer = 1;
    arrivals = 0;
    writerSend = [&] { return w.Client().ChangeOpenMode(idw, ZR_MODE_RD); };
    registrationSend = [&] {
      // Not a request: it arrives as it is called.
      ++arrivals;
      ZrDateTime created, modified;
      unsigned long transactionStamp = 0, storageStamp = 0;
      ZrDictVersInfo version;
      return shell.GetDatabaseInformation(ZrString((dir / "m/db").c_str()), nullptr, path, created,
                                          transactionStamp, storageStamp, modified, &version, schema, openCount);
    };
    text += DescribeWithQueuedWriterAndThird(b, "an on-demand open, a waiting writer of the master and a database information");
    text += " info=" + N(registrationAnswer.load() >= 0) + ":" + N(path.Len() > 0) + ":" + N(schema.Len() > 0) + ":" +
            N(openCount);
    text += " again=" + DescribeC(b);
    text += " closed=" + N(b.Client().CloseDatabase(idb)) + N(w.Client().CloseDatabase(idw));
    return text;
  });
  EXPECT_EQ(out, "made 0 0,0 0,0 describe=0:C arrived=2 mode=0 info=1:1:1:1 again=0:C closed=00");
}
