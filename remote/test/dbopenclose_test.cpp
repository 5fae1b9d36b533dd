// The opening and closing of a client's database on a server on
// 127.0.0.1 as the table of opened databases sees it: the open mode that a
// change leaves registered for the client's later close, the rights of a
// client that leaves a database other clients keep open, and two opens of
// one connection at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "consolewrites.h"
#include "openhold.h"
#include "servtest.h"
#include "zradmin.h"
#include "zrchecker.h"
#include "zrdbmgr.h"

namespace {

const char kServer[] = "enableNativeAuth = 0\n";

int OpenIn(RawClient& raw, const TempDir& dir, uint16_t mode, int16_t& id, const char* db = "db") {
  ZrString physical, dict((dir / "dict").c_str());
  return raw.Client().OpenDatabase(ZrString((dir / db).c_str()), id, mode, physical, 0, 0, &dict, nullptr);
}

}  // namespace

// A reader that changes its mode to read with the bit that only changes
// the name mapping (0x400) and leaves: the writer that stays keeps the
// database from an exclusive writer as before.
TEST(DatabaseOpenClose, AChangedModeIsTheOneTheCloseGivesBack) {
  for (const uint16_t changed : {ZR_MODE_RD, static_cast<uint16_t>(ZR_MODE_RD | ZR_MODE_MAP_BIT)}) {
    SCOPED_TRACE(changed);
    std::string out = WithServer(kServer, [&](ZrMainServer& server, const TempDir& dir) {
      RawClient writer, reader, exclusive;
      int16_t w = -1, r = -1, e = -1;
      std::string text = N(writer.Connect(server)) + N(reader.Connect(server)) + N(exclusive.Connect(server));
      text += " writer=" + N(OpenIn(writer, dir, ZR_MODE_RDWR, w));
      text += " reader=" + N(OpenIn(reader, dir, ZR_MODE_RD, r));
      text += " change=" + N(reader.Client().ChangeOpenMode(r, changed));
      text += " close=" + N(reader.Client().CloseDatabase(r));
      text += " exclusive=" + N(OpenIn(exclusive, dir, ZR_MODE_EXCL_WR, e));
      text += " count=" + N(server.DBMgr()->GetOpenCount(w));
      return text;
    });
    EXPECT_EQ(out, "000 writer=0 reader=0 change=0 close=0 exclusive=-2032 count=1");
  }
}

// A client logged in as the administrator of a database with user
// authorisation that ends its connection while another client keeps the
// database open: its rights go with it. The rights are read as the
// server's requests read them, under the base's lock, also by a thread
// that reads on while the close drops them.
TEST(DatabaseOpenClose, AClientThatDisconnectsLeavesNoRightsOnADatabaseOthersKeepOpen) {
  std::string out = WithServer(kServer, [&](ZrMainServer& server, const TempDir& dir) {
    std::string text = "enable=" + N(EnableAuthorization(dir));
    auto leaving = std::make_unique<RawClient>();
    RawClient staying;
    int16_t l = -1, s = -1;
    const ZrString host("127.0.0.1"), port(server.Name()), tcp("tcp");
    text += " connect=" + N(leaving->Client().Connect(ZrString("leaving"), host, port, tcp, 10, 0)) +
            N(staying.Client().Connect(ZrString("staying"), host, port, tcp, 10, 0));
    text += " open=" + N(OpenIn(*leaving, dir, ZR_MODE_RDWR, l, "db2")) + "," +
            N(OpenIn(staying, dir, ZR_MODE_RDWR, s, "db2"));
    text += " login=" + N(DatabaseLogin(*leaving, "KELVOSU", "secret"));
    ZrClient* client = ServerClient(server, "leaving");
    ZrBase* base = client != nullptr && client->CurrentEntry() != nullptr ? client->CurrentEntry()->base : nullptr;
    ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
    if (admin == nullptr) return text + " no administration";
    // Only the address of the client is compared, also once it went.
    const auto administrator = [&] {
      MTXChecker guard("test", 0, base);
      return admin->CheckAdministrationRight(client);
    };
    text += " administrator=" + N(administrator());
    std::atomic<bool> through{false};
    std::thread reader([&] {
      while (!through.load()) {
        administrator();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    leaving.reset();
    for (int i = 0; i < 1000 && ServerClient(server, "leaving") != nullptr; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    text += " gone=" + N(ServerClient(server, "leaving") == nullptr);
    // The close holds the table's lock throughout: once the table counts
    // one opening, the rights are dropped.
    for (int i = 0; i < 1000 && server.DBMgr()->GetOpenCount(s) != 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    through = true;
    reader.join();
    text += " administrator=" + N(administrator());
    text += " count=" + N(server.DBMgr()->GetOpenCount(s));
    return text;
  });
  EXPECT_EQ(out, "enable=0 connect=00 open=2308,2308 login=0 administrator=0 gone=1 administrator=-2310 count=1");
}

// Two Open Database requests of one connection on two of its workers, the
// second arriving while the first opens its database: one replaces the
// other, and once the connection and another client that keeps the
// database open are gone no opening is left in the table.
TEST(DatabaseOpenClose, TwoOpensOfOneConnectionAtOnceLeaveNoOpeningBehind) {
  std::string out = WithServer(kServer, [&](ZrMainServer& server, const TempDir& dir) {
    RawClient other;
    int16_t kept = -1;
    std::string text = other.ConnectAndOpen(server, dir, "db", 10, &kept);
    auto both = std::make_unique<RawClient>();
    text += " connect=" + N(both->Connect(server));
    text += " threads=" + N(AddWorker(*both));
    ArmHoldForARequest();
    ZrDBdsc::SetOpenHook(&HoldForARequest);
    ZrClient::SetRequestHook(&NoteRequestArrival);
    std::atomic<int> first{1};
    std::thread opener([&] { first = OpenRequest(*both, dir, "db2"); });
    text += AwaitHolding() ? " opening" : " not-opening";
    const int second = OpenRequest(*both, dir, "db");
    opener.join();
    ZrClient::SetRequestHook(nullptr);
    ZrDBdsc::SetOpenHook(nullptr);
    text += " opens=" + N(first.load()) + "," + N(second);
    both.reset();
    for (int i = 0; i < 1000 && ServerClient(server, "raw") != nullptr; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    text += " close=" + N(other.Client().CloseDatabase(kept));
    int32_t left = 0;
    for (int16_t slot = 0; slot < 8; ++slot) left += server.DBMgr()->GetOpenCount(slot);
    text += " left=" + N(left);
    return text;
  });
  EXPECT_EQ(out, "0,0 connect=0 threads=2 opening opens=0,0 close=0 left=0");
}

// At verbose level 3 every line of a request reaches the console in one
// write, its end included: the request's line (the request's number, the
// client, the database id, the operation's name, what the request itself
// prints and its result) and a line the request prints whole (the
// keep-alive line of Connect, within Connect's line). The workers write to
// the same console, and a line written piece by piece had their output in
// the middle of it.
TEST(DatabaseOpenClose, EachLineOfARequestReachesTheConsoleInOneWrite) {
  ConsoleWrites writes;
  std::string out = WithServer(
      std::string(kServer) + "verboseMode = 3\n",
      [&](ZrMainServer& server, const TempDir& dir) {
        RawClient raw;
        std::string text = N(raw.Connect(server));
        int16_t id = -1;
        text += " open=" + N(OpenIn(raw, dir, ZR_MODE_RDWR, id));
        text += " close=" + N(raw.Client().CloseDatabase(id));
        text += " again=" + N(raw.Client().CloseDatabase(id));
        // The worker ends a request's line after its reply, before it takes
        // the next request.
        text += " event=" + N(raw.Call(0x1006, 0));
        uint32_t pid = 0;
        server.EnterCS("pid");
        for (int slot = 0; slot < ZrServer::kProcessSlots && pid == 0; ++slot)
          if (ZrProcess* process = server.ProcessInSlot(slot)) pid = process->GetPID();
        server.LeaveCS("pid");
        // The lines of the requests before CheckForEvent, in their writes.
        const std::string client = "[" + N(pid) + "], ";
        std::vector<std::string> lines;
        for (const std::string& piece : writes.Pieces())
          if ((piece.find(client) != std::string::npos || piece.rfind("--(", 0) == 0) &&
              piece.find("CheckForEvent") == std::string::npos && piece.rfind("--(5)", 0) != 0)
            lines.push_back(piece);
        const std::string db = dir / "db", dict = dir / "dict";
        const std::vector<std::string> expected = {
            "1: unknown" + client + "DB-1, Connect KeepAlive: Interval=0 TimeOut=4294967295 ms useOSKeepAlive=0\n",
            "--(1)--> 0 \n",
            "2: raw" + client + "DB-1, Open Database (" + db + " <" + dict + ">) --(2)--> 0 \n",
            "3: raw" + client + "DB1, Close Database (" + db + ") --(3)--> 0 \n",
            "4: raw" + client + "DB1, Close Database --(4)--> -2031 Serv-ERROR : -2031 -> Unable to find the database "
                                "files to open the database. \n"};
        text += " lines=" + N(lines == expected);
        if (lines != expected)
          for (const std::string& line : lines) text += "|" + line;
        return text;
      },
      &writes);
  EXPECT_EQ(out, "0 open=0 close=0 again=-2031 event=0 lines=1");
}
