// The dictionaries of the databases a server opens: the server's table
// counts every opening of a dictionary, the clients' and each database's
// own, opens it physically once and closes it with the last; a master
// dictionary opens its sub-schemas in the table and closes them with
// itself; a base's CloseBase gives back what the base held.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "openhold.h"
#include "servtest.h"
#include "zradmin.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrconsole.h"
#include "zrdbmgr.h"
#include "zrparset.h"

namespace {

const char kServer[] = "enableNativeAuth = 0\n";

std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

struct Capture : _smp_io {
  std::string text;
  void writeOutput(const char* data, int length) override {
    text.append(data, length < 0 ? std::strlen(data) : static_cast<size_t>(length));
  }
  void writeOutput(const ZrString& line) override { text += Text(line); }
};

// The first line of every entry of the table's report, without its link
// count when `links` is false; "empty" for none.
std::string Entries(ZrDBMgr* table, bool links = true) {
  Capture capture;
  _smp_io* previous = GetConsole()->SetWriter(&capture);
  table->PrintStatus();
  GetConsole()->SetWriter(previous);
  std::string lines;
  for (size_t at = capture.text.find('['); at != std::string::npos; at = capture.text.find('[', at + 1)) {
    std::string line = capture.text.substr(at, capture.text.find('\n', at) - at);
    const size_t count = line.find(" LC=");
    if (!links && count != std::string::npos) line.erase(count, line.find_first_not_of("0123456789", count + 4) - count);
    lines += (lines.empty() ? "" : " | ") + line;
  }
  return lines.empty() ? "empty" : lines;
}

// A connection with database `db` of `dir` open, with the dictionary named
// when `named`; the results of both.
std::string Open(RawClient& raw, ZrMainServer& server, const TempDir& dir, const char* db, bool named,
                 int16_t& id) {
  const int connected = raw.Connect(server);
  ZrString physical, dict((dir / "dict").c_str());
  id = -1;
  const int opened = raw.Client().OpenDatabase(ZrString((dir / db).c_str()), id, ZR_MODE_RDWR, physical, 0, 0,
                                               named ? &dict : nullptr, nullptr);
  return N(connected) + "," + N(opened);
}

}  // namespace

// Two clients open "db" naming its dictionary: the dictionary is one entry
// opened once (its base has the table's link and the database's), counted
// for each client and once for the database while the database is open;
// the first client's close leaves both open, the last closes both.
TEST(ServDictionary, ClientsSharingADictionaryCountItOnceEachAndTheDatabaseOnce) {
  std::string out = WithServer(kServer, [&](ZrMainServer& server, const TempDir& dir) {
    ZrDBMgr* table = server.DBMgr();
    RawClient a, b;
    int16_t ida = -1, idb = -1;
    std::string text = "a " + Open(a, server, dir, "db", true, ida);
    text += "\n" + Entries(table, true);
    text += "\nb " + Open(b, server, dir, "db", true, idb);
    text += "\n" + Entries(table, true);
    text += "\nclose a " + N(a.Client().CloseDatabase(ida));
    text += "\n" + Entries(table, true);
    text += "\nclose b " + N(b.Client().CloseDatabase(idb));
    text += "\n" + Entries(table, true);
    return text;
  });
  EXPECT_EQ(out,
            "a 0,0\n"
            "[0] SCHEMA OPENED=2x (RD=2, WR=0) MODE=RD PROPS=- LC=2 | "
            "[1] BASE OPENED=1x (RD=0, WR=1) MODE=RDWR PROPS=- LC=1\n"
            "b 0,0\n"
            "[0] SCHEMA OPENED=3x (RD=3, WR=0) MODE=RD PROPS=- LC=2 | "
            "[1] BASE OPENED=2x (RD=0, WR=2) MODE=RDWR PROPS=- LC=1\n"
            "close a 0\n"
            "[0] SCHEMA OPENED=2x (RD=2, WR=0) MODE=RD PROPS=- LC=2 | "
            "[1] BASE OPENED=1x (RD=0, WR=1) MODE=RDWR PROPS=- LC=1\n"
            "close b 0\n"
            "empty");
}

// A database opened without a dictionary name while a client holds the
// dictionary open in the table: the database uses that base and holds an
// opening of it, so the client's close does not close it physically under
// the database.
TEST(ServDictionary, ADatabaseUsingADictionaryOfTheTableHoldsIt) {
  std::string out = WithServer(kServer, [&](ZrMainServer& server, const TempDir& dir) {
    ZrDBMgr* table = server.DBMgr();
    RawClient a, b;
    int16_t ida = -1, idb = -1;
    std::string text = "a " + Open(a, server, dir, "db", true, ida);
    text += " b " + Open(b, server, dir, "db2", false, idb);
    text += "\n" + Entries(table, false);
    text += "\nclose a " + N(a.Client().CloseDatabase(ida));
    text += "\n" + Entries(table, false);
    text += "\nclose b " + N(b.Client().CloseDatabase(idb));
    text += "\n" + Entries(table, false);
    return text;
  });
  EXPECT_EQ(out,
            "a 0,0 b 0,0\n"
            "[0] SCHEMA OPENED=3x (RD=3, WR=0) MODE=RD PROPS=- | "
            "[1] BASE OPENED=1x (RD=0, WR=1) MODE=RDWR PROPS=- | "
            "[2] BASE OPENED=1x (RD=0, WR=1) MODE=RDWR PROPS=-\n"
            "close a 0\n"
            "[0] SCHEMA OPENED=1x (RD=1, WR=0) MODE=RD PROPS=- | "
            "[2] BASE OPENED=1x (RD=0, WR=1) MODE=RDWR PROPS=-\n"
            "close b 0\n"
            "empty");
}

// A first open, keeping the table lock or letting it go (the release
// switch), opens the database's recorded dictionary in the table by its
// path, held by the database alone; the database's CloseBase closes it in
// the table and gives the dictionary back with it.
TEST(ServDictionary, AFirstOpenOpensTheRecordedDictionaryInTheTable) {
  for (const uint16_t release : {0, 1}) {
    SCOPED_TRACE(release);
    std::string out = WithServer(kServer, [&](ZrMainServer& server, const TempDir& dir) {
      ZrDBMgr* table = server.DBMgr();
      int16_t id = -1;
      ZrBaseOpenResult opened;
      table->Lock();
      int code = table->Open(ZrString((dir / "db").c_str()), id, opened, 0, ZR_MODE_RDWR, 0, nullptr, nullptr,
                             nullptr, nullptr, 0, 0, release);
      if (release == 0) table->Unlock();
      std::string text = "open " + N(code) + ":" + N(id) + "\n" + Entries(table, true);
      ZrBase* base = opened.GetBase();
      ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
      ZrClassDict* dictionary = admin != nullptr ? admin->GetDictionary() : nullptr;
      text += "\nnamed " + N(dictionary != nullptr && Text(dictionary->GetDbName()) == dir / "dict");
      text += "\nclose " + N(admin != nullptr ? admin->CloseBase() : -1);
      text += "\n" + Entries(table, true);
      return text;
    });
    EXPECT_EQ(out,
              "open 0:0\n"
              "[0] BASE OPENED=1x (RD=0, WR=1) MODE=RDWR PROPS=- LC=1 | "
              "[1] SCHEMA OPENED=1x (RD=1, WR=0) MODE=RD PROPS=- LC=2\n"
              "named 1\n"
              "close 0\n"
              "empty");
  }
}

// A joiner that holds the table lock, as the server shell's open does,
// comes while a first open that let the table lock go runs: it lets the
// lock go while it waits, so the first open takes it for the database's
// dictionary, and both openings succeed in one entry.
TEST(ServDictionary, AJoinerHoldingTheTableLockLetsAFirstOpenReachItsDictionary) {
  std::string out = WithServer(kServer, [&](ZrMainServer& server, const TempDir& dir) {
    ZrDBMgr* table = server.DBMgr();
    const ZrString db((dir / "db").c_str());
    int first = 1, second = 1;
    int16_t firstId = -1, secondId = -1;
    ZrBaseOpenResult firstResult, secondResult;
    std::atomic<int> done{0};
    // A deadlock ends the child rather than the run.
    std::thread watchdog([&] {
      for (int i = 0; i < 60000 && done < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (done < 2) _exit(3);
    });
    ZrDBdsc::SetOpenHook(&HoldOpen);
    std::thread opener([&] {
      table->Lock();  // the caller's, let go by the open
      first = table->Open(db, firstId, firstResult, 0, ZR_MODE_RDWR, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 1);
      ++done;
    });
    while (!openHeld) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ZrDBdsc::SetOpenHook(nullptr);
    std::thread joiner([&] {
      table->Lock();
      second = table->Open(db, secondId, secondResult, 0, ZR_MODE_RDWR, 0, nullptr, nullptr, nullptr, nullptr, 0, 0,
                           0);
      table->Unlock();
      ++done;
    });
    // The joiner is counted on the entry before it waits for the entry.
    while (table->GetOpenCount(0) != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    openRelease = true;
    opener.join();
    joiner.join();
    watchdog.join();
    std::string text = N(first) + ":" + N(firstId) + " " + N(second) + ":" + N(secondId) + "\n" + Entries(table, true);
    table->Lock();
    text += "\nclose " + N(table->Close(secondId, ZR_MODE_RDWR)) + " " + N(table->Close(firstId, ZR_MODE_RDWR));
    table->Unlock();
    return text + " " + Entries(table, true);
  });
  EXPECT_EQ(out,
            "0:0 0:0\n"
            "[0] BASE OPENED=2x (RD=0, WR=2) MODE=RDWR PROPS=- LC=1 | "
            "[1] SCHEMA OPENED=1x (RD=1, WR=0) MODE=RD PROPS=- LC=2\n"
            "close 0 0 empty");
}

// A first open that fails after the table took the database's opening of
// its dictionary (a database that is not there): the opening goes back with
// the entry, so the opener's close of the dictionary closes it.
TEST(ServDictionary, AFailedFirstOpenGivesTheHeldDictionaryBack) {
  std::string out = WithServer(kServer, [&](ZrMainServer& server, const TempDir& dir) {
    ZrDBMgr* table = server.DBMgr();
    ZrClassDict* dictionary = nullptr;
    table->Lock();
    std::string text = "dict " + N(table->OpenDictionary(ZrString((dir / "dict").c_str()), dictionary));
    int16_t id = -1;
    ZrBaseOpenResult opened;
    const int code = table->Open(ZrString((dir / "missing").c_str()), id, opened, 0, ZR_MODE_RDWR, 0, dictionary,
                                 nullptr, nullptr, nullptr, 0, 0, 1);
    text += " open " + N(code < 0) + ":" + N(id) + "\n" + Entries(table, true);
    table->Lock();
    text += "\nclose " + N(dictionary != nullptr ? table->CloseBase(dictionary) : -1);
    table->Unlock();
    text += "\n" + Entries(table, true);
    return text;
  });
  EXPECT_EQ(out,
            "dict 0 open 1:-1\n"
            "[0] SCHEMA OPENED=1x (RD=1, WR=0) MODE=RD PROPS=- LC=1\n"
            "close 0\n"
            "empty");
}

// A master dictionary in the table opens the sub-schema it imports there
// under itself as it opens, and again by name (one more opening of the same
// entry); it refuses a base that is no master, a sub-schema already given
// and an empty name. CloseBase of the sub-schema gives that opening back,
// and the master's close closes the sub-schema its own open opened.
TEST(ServDictionary, AMasterOpensItsSubSchemaByNameInTheTable) {
  std::string out = WithServer(kServer, [&](ZrMainServer& server, const TempDir& dir) {
    ZrDBMgr* table = server.DBMgr();
    const std::string sub = dir / "s1", masterName = dir / "M";
    std::string text = "made " + N(MakeImportingMaster(sub, masterName));
    ZrClassDict* master = nullptr;
    ZrClassDict* plain = nullptr;
    text += " master " + N(table->OpenDictionary(ZrString(masterName.c_str()), master));
    text += " plain " + N(table->OpenDictionary(ZrString((dir / "dict").c_str()), plain));
    text += "\n" + Entries(table, false);
    ZrAdmin* admin = master != nullptr ? master->GetAdmin() : nullptr;
    if (admin == nullptr || plain == nullptr) return text + " <no admin>";
    ZrClassDict* opened = nullptr;
    const int code = admin->OpenSubSchema(opened, ZrString(sub.c_str()));
    text += "\nsub " + N(code) + " under " + N(opened != nullptr && opened->GetDBid() == 1) + " names " +
            N(opened != nullptr && Text(opened->GetDbName()) == sub);
    text += "\n" + Entries(table, false);
    struct Case {
      const char* label;
      ZrAdmin* admin;
      bool given;
      const char* name;
    } cases[] = {
        {"not a master", plain->GetAdmin(), false, "s1"},
        {"given", admin, true, "s1"},
        {"empty name", admin, false, ""},
    };
    for (const Case& c : cases) {
      ZrClassDict* in = c.given ? plain : nullptr;
      const std::string name = *c.name != '\0' ? dir / c.name : std::string();
      text += "\n" + std::string(c.label) + " " + N(c.admin->OpenSubSchema(in, ZrString(name.c_str())));
      text += " kept " + N(in == (c.given ? plain : nullptr));
    }
    text += "\n" + Entries(table, false);
    text += "\nclose sub " + N(opened != nullptr ? opened->GetAdmin()->CloseBase() : -1);
    text += "\n" + Entries(table, false);
    text += "\nclose plain " + N(table->CloseBase(plain));
    text += " close master " + N(table->CloseBase(master));
    text += "\n" + Entries(table, false);
    return text;
  });
  EXPECT_EQ(out,
            "made 0 master 0 plain 0\n"
            "[0] MASTER OPENED=1x (RD=1, WR=0) MODE=RD PROPS=- | "
            "[1] SCHEMA OPENED=1x (RD=1, WR=0) MODE=RD PROPS=- MASTERID=0 | "
            "[2] SCHEMA OPENED=1x (RD=1, WR=0) MODE=RD PROPS=-\n"
            "sub 0 under 1 names 1\n"
            "[0] MASTER OPENED=1x (RD=1, WR=0) MODE=RD PROPS=- | "
            "[1] SCHEMA OPENED=2x (RD=2, WR=0) MODE=RD PROPS=- MASTERID=0 | "
            "[2] SCHEMA OPENED=1x (RD=1, WR=0) MODE=RD PROPS=-\n"
            "not a master -2807 kept 1\n"
            "given -2002 kept 1\n"
            "empty name -2075 kept 1\n"
            "[0] MASTER OPENED=1x (RD=1, WR=0) MODE=RD PROPS=- | "
            "[1] SCHEMA OPENED=2x (RD=2, WR=0) MODE=RD PROPS=- MASTERID=0 | "
            "[2] SCHEMA OPENED=1x (RD=1, WR=0) MODE=RD PROPS=-\n"
            "close sub 0\n"
            "[0] MASTER OPENED=1x (RD=1, WR=0) MODE=RD PROPS=- | "
            "[1] SCHEMA OPENED=1x (RD=1, WR=0) MODE=RD PROPS=- MASTERID=0 | "
            "[2] SCHEMA OPENED=1x (RD=1, WR=0) MODE=RD PROPS=-\n"
            "close plain 0 close master 0\n"
            "empty");
}

// Openers on their own threads open and close the two databases at once
// as a client's open does (the table lock, the dictionary when named, the
// database with the table lock let go before its physical open), with and
// without the dictionary: every open and close succeeds and the table is
// empty at the end. Under the thread checker the table and entry locks are
// seen taken in one order.
TEST(ServDictionary, ConcurrentOpensAndClosesLeaveTheTableEmpty) {
  std::string out = WithServer(kServer, [&](ZrMainServer& server, const TempDir& dir) {
    ZrDBMgr* table = server.DBMgr();
    const int kOpeners = 4, kRounds = 3;
    std::vector<std::string> logs(kOpeners);
    std::vector<std::thread> threads;
    for (int c = 0; c < kOpeners; ++c) {
      threads.emplace_back([&, c] {
        int result = 0;
        for (int round = 0; round < kRounds && result >= 0; ++round) {
          const std::string db = dir / (c % 2 == 0 ? "db" : "db2");
          ZrClassDict* dictionary = nullptr;
          table->Lock();
          if ((c + round) % 2 == 0) result = table->OpenDictionary(ZrString((dir / "dict").c_str()), dictionary);
          int16_t id = -1;
          ZrBaseOpenResult opened;
          if (result >= 0)
            result = table->Open(ZrString(db.c_str()), id, opened, 0, ZR_MODE_RDWR, 0, dictionary, nullptr,
                                 nullptr, nullptr, 0, 0, 1);
          else
            table->Unlock();
          table->Lock();
          if (id >= 0) {
            const int closed = table->Close(id, ZR_MODE_RDWR);
            if (result >= 0) result = closed;
          }
          if (dictionary != nullptr) table->CloseBase(dictionary);
          table->Unlock();
        }
        logs[c] = N(result);
      });
    }
    for (std::thread& t : threads) t.join();
    std::string text;
    for (const std::string& log : logs) text += log + " ";
    return text + Entries(table, true);
  });
  EXPECT_EQ(out, "0 0 0 0 empty");
}
