// End-to-end tests of the database server over TCP on 127.0.0.1: a real
// main server in a child process and the client communication in the test
// (in a child of its own, so that each case starts the runtime afresh).
// Version and keep-alive negotiation, refusals, opening and closing a
// database, native login, the wait for every worker at shut-down; beside
// them the keep-alive rules as tables, the verbose level, process types and
// the one-lock concurrency level.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "codectest.h"
#include "port/netport.h"
#include "serverchild.h"
#include "tempdir.h"
#include "zrauth.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrclient.h"
#include "zrclienttxlist.h"
#include "zrencdesc.h"
#include "zrcommclient.h"
#include "zrcommjob.h"
#include "zrcomfactory.h"
#include "zrcommserver.h"
#include "zrconfig.h"
#include "zrconsole.h"
#include "zrdbmgr.h"
#include "zrdbrequests.h"
#include "zrinit.h"
#include "zrinternalclient.h"
#include "zrlockfile.h"
#include "zrmainserver.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrparset.h"
#include "zrport.h"
#include "zrprocinfo.h"
#include "zrqasem.h"
#include "zrpwhash.h"
#include "zrreplmgr.h"
#include "zrroot.h"
#include "zrsadmcl.h"
#include "zrservershell.h"
#include "zrthrmgr.h"
#include "zrtransaction.h"
#include "zrzarncomjob.h"

namespace {

// The magic words of the blocks that went out.
std::mutex magicLock;
// Guarded by magicLock, as is blocks below; an observer can be called by whichever thread sends,
// so a reader takes the lock as well.
std::vector<uint32_t> magics;
// Reads the first four bytes of a block as a little-endian number, whatever the byte order of the
// host: the bytes AD DE 00 00 give 0xDEAD. A block shorter than four bytes has no such word and is
// passed over.
void RecordMagic(const void* data, size_t length) {
  if (length < 4) return;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The highest byte is widened to uint32_t before the shift; as a promoted int, a value of 0x80
  // or more shifted by 24 would run into the sign bit.
  const uint32_t magic = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  std::lock_guard<std::mutex> hold(magicLock);
  magics.push_back(magic);
}

// The blocks that went out, searched for a request's kind and code side
// by side or for a text.
std::vector<std::string> blocks;
// Keeps a copy of the bytes, since the block belongs to the sender and may be reused once the
// observer returns. The length is passed on explicitly, so zero bytes within a block are kept and
// can be searched.
void RecordBlock(const void* data, size_t length) {
  std::lock_guard<std::mutex> hold(magicLock);
  blocks.emplace_back(static_cast<const char*>(data), length);
}
// Called before RecordBlock is installed, so that a count covers just the calls made between the
// two ObserveSends lines and not what an earlier case in the same process has left.
void ClearBlocks() {
  std::lock_guard<std::mutex> hold(magicLock);
  blocks.clear();
}
// Counts blocks, not occurrences: a block that holds the pattern twice adds one. The search has no
// fixed offset, so whatever framing precedes the kind and the code does not matter.
int SentBlocks(uint16_t kind, uint16_t op) {
  // Both words are laid out low byte first, as they go out: kind 0xAA10 with code 0x1060 becomes
  // 10 AA 60 10. The array has no terminating zero, which is why the search string is built with
  // the explicit length 4.
  const char pattern[] = {static_cast<char>(kind & 0xff), static_cast<char>(kind >> 8),
                          static_cast<char>(op & 0xff), static_cast<char>(op >> 8)};
  std::lock_guard<std::mutex> hold(magicLock);
  int count = 0;
  for (const std::string& block : blocks)
    if (block.find(std::string(pattern, 4)) != std::string::npos) ++count;
  return count;
}
// The text has to lie whole within one block to be found, because the blocks are searched one at a
// time and are not joined.
bool SentText(const std::string& text) {
  std::lock_guard<std::mutex> hold(magicLock);
  for (const std::string& block : blocks)
    if (block.find(text) != std::string::npos) return true;
  return false;
}

// A request of the client without values: the reply's code, or the
// traffic's failure.
int Raw(ZrCommClient& client, uint16_t op) {
  ZrZarnComJob* codec = nullptr;
  int result = client.NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(0xAA10, 1, op);
  result = client.SendJob(codec, 0);
  if (result != 0) return result;
  result = client.ReceiveReply(codec, nullptr);
  if (result != 0) return result;
  // FreeJob gives the job back and returns the code the server put into the reply. A refusal such
  // as -2516 for an unknown request therefore comes out here, while the returns above it stand for
  // a job that could not be made, sent or answered.
  return client.FreeJob(codec);
}


// A test semaphore that writes its releases to the server console, with
// whether it was still installed then.
class ConsoleSemaphore : public ZrQaSemaphore {
 public:
  int Wait(int, void*) override { return 0; }
  // Writes the point, whether a resource came with it, and whether this object is still the
  // installed semaphore. A server that uninstalls it before the release yields "[release 0 none
  // removed]"; the opposite order would print "installed".
  int Release(int point, void* resource) override {
    // Without a console there is nothing to write to, and the release still reports success.
    if (smp_io* out = GetConsole())
      *out << "[release " << point << (resource == nullptr ? " none" : " some")
           << (ZrQaSemaphore::GetSemaphore() == this ? " installed]" : " removed]") << endl;
    return 0;
  }
  int Reset() override { return 0; }
};
// Has static storage because the server releases it in its destructor, after the test body that
// installed it has returned; an object local to that body would be gone by then.
ConsoleSemaphore consoleSemaphore;

}  // namespace

TEST(MainServer, ConnectOpenCloseAndShutDownAfterTheLastWorker) {
  TempDir dir;
  // The section name is completed with the server's own port, which the check for "Using
  // [servers\" at the end relies on. The level 2 set in that section is what makes the server
  // print its connection and database messages.
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 2\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string db = dir / "db", dict = dir / "dict";
  std::string out = AsClient(dir, "", [&] {
    // Installed ahead of the Connect, so that the first recorded word belongs to the very first
    // block of the connection.
    netport::ObserveSends(&RecordMagic);
    ZrBase session;
    ZrCommClient client(&session);
    // With -9999 passed here the pipe's default time-out reads -1 afterwards, the "t=-1" of the
    // expected text. The version 2390 in that text is 0x956.
    std::string text = N(client.Connect(ZrString("tester"), ZrString("127.0.0.1"), ZrString(server.port.c_str()),
                                        ZrString("tcp"), -9999, 0));
    text += " v=" + N(client.ServerVersion()) + " t=" + N(client.GetPipe()->GetDefaultTimeout());
    int16_t id = -1;
    ZrString physical, dictionary(dict.c_str());
    text += " open=" + N(client.OpenDatabase(ZrString(db.c_str()), id, ZR_MODE_RDWR, physical, 0, 0, &dictionary,
                                             nullptr));
    // The dictionary that the open names takes the table's slot 0.
    text += " id=" + N(id);
    text += " close=" + N(client.CloseDatabase(id));
    // The id was given back by the line before, so closing it a second time has to be refused with
    // -2031 instead of touching another opening.
    text += " again=" + N(client.CloseDatabase(id));
    netport::ObserveSends(nullptr);
    std::lock_guard<std::mutex> hold(magicLock);
    // The observer was removed first, so the list no longer grows. The first block must begin with
    // 0xDEAD and the last with 0xBEEF; asking for two entries or more keeps front() and back()
    // from being called on an empty list.
    text += magics.size() >= 2 && magics.front() == 0xDEAD && magics.back() == 0xBEEF ? " framing" : " no framing";
    // The client stays connected while the server shuts down.
    text += server.Interrupt() ? " ended" : " running";
    return text;
  });
  EXPECT_EQ(out, "0 v=2390 t=-1 open=0 id=1 close=0 again=-2031 framing ended");
  EXPECT_EQ(server.Stop(), 0);
  const std::string console = server.Console();
  const size_t disconnect = console.find("DisConnect");
  const size_t waiting = console.find("Waiting for client threads to be finished.");
  const size_t ended = console.find("All client threads terminated.");
  // The three positions are asserted before they are compared: npos is the largest size_t, so a
  // missing "ended" line would otherwise let both order checks pass.
  ASSERT_NE(disconnect, std::string::npos) << console;
  ASSERT_NE(waiting, std::string::npos) << console;
  ASSERT_NE(ended, std::string::npos) << console;
  // Only the final message has a place in the order. The disconnect and the waiting message may
  // come either way round, as the client is still connected when the interrupt arrives.
  EXPECT_LT(disconnect, ended);
  EXPECT_LT(waiting, ended);
  EXPECT_NE(console.find("Verbose mode set to 2."), std::string::npos);
  EXPECT_NE(console.find("Using [servers\\" + server.port + "] section."), std::string::npos);
  EXPECT_NE(console.find("Open Database"), std::string::npos);
}

TEST(MainServer, RefusalsOfTheConnectionRequests) {
  TempDir dir;
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsClient(dir, "", [&] {
    ZrBase session;
    ZrCommClient client(&session);
    std::string text = N(client.Connect(ZrString("tester"), ZrString("127.0.0.1"), ZrString(server.port.c_str()),
                                        ZrString("tcp"), 5, 0));
    // An unknown code, and Disconnect, which is not answered: the next
    // reply on the pipe is the one of the request after it.
    text += " unknown=" + N(Raw(client, 0x1005));
    // A request with a known code right after the unknown one shows that the refusal leaves the
    // connection usable.
    text += " check=" + N(Raw(client, 0x1006));
    ZrZarnComJob* codec = nullptr;
    client.NewJob(codec, nullptr, 0, 0);
    // Disconnect is built by hand because Raw would wait for a reply. No ReceiveReply follows the
    // SendJob, so an answer from the server would be taken by the next Raw and show up in its
    // place.
    codec->GetJob()->SetHeader(0xAA10, 1, 0x1002);
    client.SendJob(codec, 0);
    text += " after-disconnect=" + N(Raw(client, 0x1007));
    // A dictionary the server cannot find.
    int16_t id = 5;
    ZrString physical, dictionary((dir / "nodict").c_str());
    text += " open=" + N(client.OpenDatabase(ZrString((dir / "db").c_str()), id, ZR_MODE_RDWR, physical, 0, 0,
                                             &dictionary, nullptr));
    // The id went in as 5 and has to come back as -1: a failed open overwrites the caller's value
    // and does not leave a number that looks like an open database.
    text += " id=" + N(id);
    // A client announcing 0x4FF.
    client.NewJob(codec, nullptr, 0, 0);
    // The Connect request is sent again over the connection that is already open, this time with a
    // version of the test's choosing, which the client's own Connect would not announce.
    codec->GetJob()->SetHeader(0xAA10, 1, 0x1001);
    ZrConnectRequest request;
    request.version = 0x4FF;
    request.clientName = ZrString("old");
    ZrPutConnectRequest(codec, request);
    client.SendJob(codec, 0);
    client.ReceiveReply(codec, nullptr);
    ZrConnectReply reply;
    // The reply's values are taken out before FreeJob, which gives the job back. They are present
    // although the code is a refusal: -2509 comes together with the server's version 2390.
    ZrGetConnectReply(codec, reply);
    text += " old=" + N(client.FreeJob(codec)) + "/" + N(reply.serverVersion);
    return text;
  });
  EXPECT_EQ(out, "0 unknown=-2516 check=0 after-disconnect=-2516 open=-2071 id=-1 old=-2509/2390");
  EXPECT_EQ(server.Stop(), 0);
}

// The client's part of the exchange uses the account of the process's user.
TEST(MainServer, NativeLoginGatesRequestsUntilTheExchange) {
  TempDir dir;
  const std::string accounts = dir / "accounts";
  const std::string stored = ZrPasswordStore::Make("secret");
  // The temporary stream is destroyed at the end of the statement, so the file is complete and
  // closed before its mode is changed and the server starts.
  std::ofstream(accounts) << UserName() << " " << stored << "\n";
  // The mode matters as much as the content: a file with 0644 counts as listing no account, and
  // the login below would fail with -2309.
  chmod(accounts.c_str(), 0600);
  // Set before the server is started, which takes the variable over with the environment. The
  // client's child inherits it too and has to unset it for the attempt without an account.
  setenv("ZRAUTHFILE", accounts.c_str(), 1);
  ServerChild server(dir, "enableNativeAuth = 1\n[debug]\niAmZarnObjectServer = 1\n[servers\\%PORT%]\nverboseMode = 2\n");
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsClient(dir, "", [&] {
    ZrBase session;
    std::string text;
    unsetenv("ZRAUTHFILE");
    {
      // The inner block ends the first client before the second one is made, so the failed
      // connection is gone when the recorded login begins.
      ZrCommClient client(&session);
      // The client's user has no account in its process: the login fails
    // before anything is sent.
      text += "nologin=" + N(client.Connect(ZrString("tester"), ZrString("127.0.0.1"),
                                             ZrString(server.port.c_str()), ZrString("tcp"), 5, 0));
    }
    setenv("ZRAUTHFILE", accounts.c_str(), 1);
    ZrCommClient client(&session);
    // Recording covers the second Connect alone, so the count of Authenticate requests belongs to
    // one complete login: two rounds, hence "authenticate=2".
    ClearBlocks();
    netport::ObserveSends(&RecordBlock);
    text += " login=" + N(client.Connect(ZrString("tester"), ZrString("127.0.0.1"), ZrString(server.port.c_str()),
                                         ZrString("tcp"), 5, 0));
    netport::ObserveSends(nullptr);
    // Two Authenticate requests: the second reply was done with code 0.
    text += " authenticate=" + N(SentBlocks(0xAA10, 0x1060));
    // Neither the password nor the last "$" field of the stored line may appear in a block. The
    // field is cut out with rfind, as it is the part behind the last separator.
    text += SentText("secret") || SentText(stored.substr(stored.rfind('$') + 1)) ? " leaked" : " clean";
    int16_t id = -1;
    ZrString physical, dictionary((dir / "dict").c_str());
    text += " open=" + N(client.OpenDatabase(ZrString((dir / "db").c_str()), id, ZR_MODE_RDWR, physical, 0, 0,
                                             &dictionary, nullptr));
    text += " close=" + N(client.CloseDatabase(id));
    return text;
  });
  unsetenv("ZRAUTHFILE");
  EXPECT_EQ(out, "nologin=-2309 login=0 authenticate=2 clean open=0 close=0");
  const std::string console = server.Console();
  EXPECT_NE(console.find("Native authentication methods will be used."), std::string::npos);
  EXPECT_NE(console.find(" Login successfull "), std::string::npos) << console;
  // The server's console must not show the secrets either; the same two texts are searched for
  // here as in the blocks.
  EXPECT_EQ(console.find("secret"), std::string::npos);
  EXPECT_EQ(console.find(stored.substr(stored.rfind('$') + 1)), std::string::npos);
  EXPECT_EQ(server.Stop(), 0);
}

// The server's account file decides over the loopback exchange: a client
// that proves another password is refused unless the file lists "Guest"
// with the empty password; a file others may read lists no account.
TEST(MainServer, TheServersAccountFileDecidesTheLogin) {
  struct Case {
    const char* clientPassword;
    bool guest;
    mode_t mode;
    int result;
  } cases[] = {
      {"secret", false, 0600, 0},
      {"wrong", false, 0600, -2309},
      {"wrong", true, 0600, 0},
      {"secret", false, 0644, -2309},
  };
  for (const Case& c : cases) {
    // The mode is traced in decimal: 0600 appears as 384 and 0644 as 420.
    SCOPED_TRACE(std::string(c.clientPassword) + (c.guest ? " guest " : " ") + std::to_string(c.mode));
    TempDir dir;
    const std::string accounts = dir / "accounts", own = dir / "own";
    // The client proves the stored key of its own line: the server's line
    // itself, or one made from another password.
    const std::string line = UserName() + " " + ZrPasswordStore::Make("secret") + "\n";
    {
      std::ofstream file(accounts);
      file << line;
      // The Guest line is what turns the second case into the third: the same wrong password gives
      // -2309 without the line and 0 with it.
      if (c.guest) file << "Guest " << ZrPasswordStore::Make("") << "\n";
    }
    chmod(accounts.c_str(), c.mode);
    std::ofstream(own) << (std::string(c.clientPassword) == "secret"
                               ? line
                               : UserName() + " " + ZrPasswordStore::Make(c.clientPassword) + "\n");
    chmod(own.c_str(), 0600);
    // The server and the client need different account files, so the variable points to the
    // server's file only while the server is started. The client's child sets it to its own file
    // afterwards.
    setenv("ZRAUTHFILE", accounts.c_str(), 1);
    ServerChild server(dir, "enableNativeAuth = 1\n[debug]\niAmZarnObjectServer = 1\n");
    unsetenv("ZRAUTHFILE");
    ASSERT_TRUE(server.Ready()) << server.Console();
    std::string out = AsClient(dir, "", [&] {
      setenv("ZRAUTHFILE", own.c_str(), 1);
      ZrBase session;
      ZrCommClient client(&session);
      return N(client.Connect(ZrString("tester"), ZrString("127.0.0.1"), ZrString(server.port.c_str()),
                              ZrString("tcp"), 5, 0));
    });
    EXPECT_EQ(out, N(c.result));
    EXPECT_EQ(server.Stop(), 0);
  }
}

// Without native authentication an Authenticate request is answered at
// once: code 0, done 1.
TEST(MainServer, AuthenticateWithoutNativeAuthenticationIsDoneAtOnce) {
  TempDir dir;
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsClient(dir, "", [&] {
    ZrBase session;
    ZrCommClient client(&session);
    std::string text = N(client.Connect(ZrString("tester"), ZrString("127.0.0.1"), ZrString(server.port.c_str()),
                                        ZrString("tcp"), 5, 0));
    ZrZarnComJob* codec = nullptr;
    int result = client.NewJob(codec, nullptr, 0, 0);
    if (result != 0) return text + " job=" + N(result);
    codec->GetJob()->SetHeader(0xAA10, 1, 0x1060);
    const char token[] = "anything";
    // sizeof counts the terminating zero, so the blob has nine bytes. Its content is arbitrary, as
    // a server without native authentication does not run an exchange.
    ZrBlob blob(token, static_cast<int32_t>(sizeof token));
    result = ZrPutAuthenticate(codec, blob, 0);
    if (result == 0) result = client.SendJob(codec, 0);
    if (result == 0) result = client.ReceiveReply(codec, nullptr);
    // Starts at a value the server does not send here, so the expected 1 can only have been read
    // from the reply.
    uint32_t done = 9;
    ZrBlob back;
    // Reading the blob and the flag has to come before FreeJob below, which gives the reply back
    // and returns its code.
    if (result == 0) result = ZrGetAuthenticate(codec, back, done);
    text += " read=" + N(result) + " done=" + N(static_cast<long>(done));
    text += " code=" + N(client.FreeJob(codec));
    return text;
  });
  EXPECT_EQ(out, "0 read=0 done=1 code=0");
  EXPECT_EQ(server.Stop(), 0);
}

// Authenticate requests built by hand over a connection whose own login
// failed: the server refuses a first token longer than the maximum token
// size, and a context handle it did not issue or issued to another
// connection; the untouched exchange logs in.
TEST(MainServer, TheServerChecksTokenLengthsAndHandlesOfTheExchange) {
  TempDir dir;
  const std::string accounts = dir / "accounts";
  std::ofstream(accounts) << UserName() << " " << ZrPasswordStore::Make("secret") << "\n";
  chmod(accounts.c_str(), 0600);
  setenv("ZRAUTHFILE", accounts.c_str(), 1);
  ServerChild server(dir, "enableNativeAuth = 1\n[debug]\niAmZarnObjectServer = 1\n");
  unsetenv("ZRAUTHFILE");
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsClient(dir, "", [&] {
    // One Authenticate request with the blob and done flag, which the
    // reply's replace: the reply's code.
    auto send = [](ZrCommClient& client, ZrBlob& blob, int32_t& done) {
      ZrZarnComJob* codec = nullptr;
      int result = client.NewJob(codec, nullptr, 0, 0);
      if (result != 0) return result;
      codec->GetJob()->SetHeader(0xAA10, 1, 0x1060);
      // The done flag travels in both directions: the client's step sets it for the request, and
      // the reply's value replaces it below, which is what ends the loop over the rounds.
      result = ZrPutAuthenticate(codec, blob, static_cast<uint32_t>(done));
      if (result == 0) result = client.SendJob(codec, 0);
      if (result != 0) return result;
      result = client.ReceiveReply(codec, nullptr);
      if (result != 0) return result;
      uint32_t serverDone = 0;
      result = ZrGetAuthenticate(codec, blob, serverDone);
      done = static_cast<int32_t>(serverDone);
      const int code = client.FreeJob(codec);
      // The server's refusal has precedence over a reply that could not be read, so a case reports
      // -2309 and not the reading error that may come with it.
      return code != 0 ? code : result;
    };
    auto connect = [&](ZrCommClient& client) {
      // No account in this process: the connect's own login fails and
      // the connection waits for an exchange.
      return client.Connect(ZrString("tester"), ZrString("127.0.0.1"), ZrString(server.port.c_str()),
                            ZrString("tcp"), 5, 0);
    };
    const ZrString user(UserName().c_str()), password("secret");
    enum Edit { kNone, kLongToken, kUnissuedHandle, kOtherConnectionsHandle };
    struct Case {
      Edit edit;
      const char* name;
    } cases[] = {{kNone, "none"},
                 {kLongToken, "long"},
                 {kUnissuedHandle, "unissued"},
                 {kOtherConnectionsHandle, "foreign"}};
    std::string text;
    // 2308 is the value that says the authentication layer is ready. The text returned otherwise
    // cannot match the expected one, so a missing layer fails the test visibly.
    if (ZrAuth::Attach() != 2308) return std::string("<no layer>");
    for (const Case& c : cases) {
      // Each case gets its own sessions and connections, because a refused exchange or a completed
      // login would change how the server treats the requests of the next case.
      ZrBase session, otherSession;
      ZrCommClient client(&session), other(&otherSession);
      text += std::string(" ") + c.name + ":" + N(connect(client));
      ZrTypeMgr* types = client.GetTypeMgr();
      // The handle the server gave the first round of another connection.
      int32_t foreign = 0;
      // Carries the second connection through its first round, so that the server has issued it a
      // handle. That adds two numbers to the text: the failed login of its Connect, -2309, and the
      // 0 of the round.
      if (c.edit == kOtherConnectionsHandle) {
        ZrBlob blob;
        int32_t done = 0;
        text += "," + N(connect(other));
        if (ZrAuth::ClientStep(types, &user, &password, nullptr, blob, done) != 0) return text + " <step>";
        text += "," + N(send(other, blob, done));
        ZrAuthBlob::Get(types, blob, "ServerContextHandleLow", foreign);
      }
      ZrBlob blob;
      int32_t done = 0;
      int result = 0, rounds = 0;
      // Ends when a side reports done, when a step or a request fails, or after four rounds, so a
      // server that does not finish cannot hold the test. The untouched exchange needs two: the
      // first returns done 0, the second done 1.
      while (done == 0 && result == 0 && rounds < 4) {
        result = ZrAuth::ClientStep(types, &user, &password, nullptr, blob, done);
        if (result != 0) break;
        ++rounds;
        // Changes the length field of the finished first request, leaving the rest as the client's
        // step made it. The refusal comes in the first round, hence "rounds=1".
        if (c.edit == kLongToken && rounds == 1) ZrAuthBlob::Put(types, blob, "TokenLength", 513);
        // The handle can be altered in the second round at the earliest, as the server hands it
        // out with its first reply. The request is otherwise the genuine second one, so the handle
        // alone decides the refusal.
        if (c.edit == kUnissuedHandle && rounds == 2) ZrAuthBlob::Put(types, blob, "ServerContextHandleLow", 0x7ffffff0);
        if (c.edit == kOtherConnectionsHandle && rounds == 2)
          ZrAuthBlob::Put(types, blob, "ServerContextHandleLow", foreign);
        result = send(client, blob, done);
      }
      text += " rounds=" + N(rounds) + " code=" + N(result);
      // The flag is added to the text on success only; after a refusal its value says nothing
      // about the exchange.
      if (result == 0) text += " done=" + N(done);
    }
    ZrAuth::Detach();
    return text;
  });
  EXPECT_EQ(out,
            " none:-2309 rounds=2 code=0 done=1"
            " long:-2309 rounds=1 code=-2309"
            " unissued:-2309 rounds=2 code=-2309"
            " foreign:-2309,-2309,0 rounds=2 code=-2309");
  EXPECT_EQ(server.Stop(), 0);
}

// A client older than 0x505 gets no 2308: the server runs the Guest logon
// itself and its result is the Connect's, and no Authenticate request is
// needed before the next request.
TEST(MainServer, AClientOlderThan0x505IsLoggedOnAsGuest) {
  struct Case {
    bool guest;
    // The three numbers are the client's own Connect, the hand-made Connect of the old version,
    // and a request sent after it. With the Guest line the last two succeed; without it the
    // connection stays unauthenticated and both give -2309.
    const char* expected;
  } cases[] = {{true, "-2309 old=0 check=0"}, {false, "-2309 old=-2309 check=-2309"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guest ? "guest" : "no guest");
    TempDir dir;
    const std::string accounts = dir / "accounts";
    {
      std::ofstream file(accounts);
      file << UserName() << " " << ZrPasswordStore::Make("secret") << "\n";
      if (c.guest) file << "Guest " << ZrPasswordStore::Make("") << "\n";
    }
    chmod(accounts.c_str(), 0600);
    setenv("ZRAUTHFILE", accounts.c_str(), 1);
    ServerChild server(dir, "enableNativeAuth = 1\n[debug]\niAmZarnObjectServer = 1\n");
    unsetenv("ZRAUTHFILE");
    ASSERT_TRUE(server.Ready()) << server.Console();
    std::string out = AsClient(dir, "", [&] {
      ZrBase session;
      ZrCommClient client(&session);
      // No account in this process: this connect's own login fails.
      std::string text = N(client.Connect(ZrString("tester"), ZrString("127.0.0.1"),
                                          ZrString(server.port.c_str()), ZrString("tcp"), 5, 0));
      ClearBlocks();
      netport::ObserveSends(&RecordBlock);
      ZrZarnComJob* codec = nullptr;
      if (client.NewJob(codec, nullptr, 0, 0) != 0) return text + " <job>";
      codec->GetJob()->SetHeader(0xAA10, 1, 0x1001);
      ZrConnectRequest request;
      // One below 0x505, so this is the highest version that still gets the Guest logon.
      request.version = 0x504;
      request.clientName = ZrString("old");
      ZrPutConnectRequest(codec, request);
      client.SendJob(codec, 0);
      client.ReceiveReply(codec, nullptr);
      text += " old=" + N(client.FreeJob(codec));
      text += " check=" + N(Raw(client, 0x1006));
      netport::ObserveSends(nullptr);
      // Adds a word to the text only if an Authenticate request went out, so the expected texts
      // above hold just when there was none.
      if (SentBlocks(0xAA10, 0x1060) != 0) text += " authenticated";
      return text;
    });
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(server.Stop(), 0);
  }
}

TEST(MainServer, UnauthenticatedRequestsGetLoginFailed) {
  TempDir dir;
  const std::string accounts = dir / "accounts";
  std::ofstream(accounts) << UserName() << " " << ZrPasswordStore::Make("secret") << "\n";
  chmod(accounts.c_str(), 0600);
  setenv("ZRAUTHFILE", accounts.c_str(), 1);
  ServerChild server(dir, "enableNativeAuth = 1\n[debug]\niAmZarnObjectServer = 1\n");
  unsetenv("ZRAUTHFILE");
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::string out = AsClient(dir, "", [&] {
    ZrBase session;
    ZrCommClient client(&session);
    // The connect itself fails its login (no account in the client's
    // process), but the connection stays: its requests are refused.
    std::string text = N(client.Connect(ZrString("tester"), ZrString("127.0.0.1"),
                                        ZrString(server.port.c_str()), ZrString("tcp"), 5, 0));
    int16_t id = -1;
    ZrString physical, dictionary((dir / "dict").c_str());
    text += " open=" + N(client.OpenDatabase(ZrString((dir / "db").c_str()), id, ZR_MODE_RDWR, physical, 0, 0,
                                             &dictionary, nullptr));
    text += " id=" + N(id);
    // The same request is answered with 0 on a connection without this requirement, so the -2309
    // comes from the missing login and not from the request itself.
    text += " check=" + N(Raw(client, 0x1006));
    return text;
  });
  EXPECT_EQ(out, "-2309 open=-2309 id=-1 check=-2309");
  EXPECT_EQ(server.Stop(), 0);
}

TEST(MainServer, MissingNativeAuthSettingEndsTheServer) {
  TempDir dir;
  ServerChild server(dir, "[debug]\niAmZarnObjectServer = 1\n");
  // The configuration leaves enableNativeAuth out altogether, which is different from setting it
  // to 0: the server does not become ready, yet it leaves in an orderly way with exit code 0.
  EXPECT_FALSE(server.Ready());
  // It ends by itself; an interrupt now could meet its handler already gone.
  EXPECT_EQ(server.Wait(), 0);
  const std::string console = server.Console();
  EXPECT_NE(console.find("Native auth setting not given.\nServer will terminate.\n"), std::string::npos) << console;
  EXPECT_NE(console.find("All client threads terminated."), std::string::npos);
}

// ---- In one process: the server on a thread of the test's child.

namespace {

template <typename Server = ZrMainServer, typename Body>
std::string InServerProcess(const std::string& config, Body body, int concurrency = 0) {
  TempDir dir;
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << config;
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (StartServerRuntime(concurrency) < 0) return std::string("<no runtime>");
    ___ZrCommContext(1);
    FileConsole* writer = new FileConsole(dir / "console.txt");
    _smp_io* previous = GetConsole()->SetWriter(writer);
    std::string text;
    {
      Server server(FreePair().c_str());
      text = body(server, dir);
    }
    GetConsole()->SetWriter(previous);
    delete writer;
    text += "|" + ReadFile(dir / "console.txt");
    ___ZrCommContext(0);
    DeinitZARN();
    return text;
  });
}

// Records whether requests of clients ever ran at the same time.
std::atomic<int> running{0};
std::atomic<int> overlaps{0};
std::atomic<int> executed{0};
// Phase 1 marks the start of a request and the other phase its end. A request adds itself to
// running and leaves again, so the counter shows how many are inside at the moment.
void OverlapHook(int phase) {
  if (phase == 1) {
    // fetch_add returns the value before the addition: 0 for a request that is alone, 1 if another
    // one has not ended yet, which is counted as an overlap. Test and increment are one atomic
    // step, so two simultaneous starts cannot both read 0.
    if (running.fetch_add(1) != 0) overlaps.fetch_add(1);
    executed.fetch_add(1);
    // Stretches the request by a millisecond, which gives the other clients time to get in if
    // nothing holds them back.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else {
    running.fetch_sub(1);
  }
}

}  // namespace

TEST(MainServer, VerboseLevelsAndProcessTypes) {
  std::string out = InServerProcess("verboseMode = -5\n" + std::string(kPlainServer), [](ZrMainServer& server,
                                                                                         const TempDir&) {
    std::string text = N(server.GetVerbose());
    // SetVerbose returns the level that was in force. The setting -5 counts as 5; asking for -1
    // leaves it at 5; asking for 3 returns the old 5, and the next read gives 3. That is the "5 5
    // 5 5 3" of the expected text.
    text += " " + N(server.SetVerbose(-1, 1));
    text += " " + N(server.GetVerbose());
    text += " " + N(server.SetVerbose(3, 0));
    text += " " + N(server.GetVerbose());
    // Types 3 and 4 are the internal clients (external backup, online
    // versioning), which need no communication.
    for (int type : {0, 3, 4, 5}) {
      ZrProcess* made = server.MakeNewProcess(nullptr, 99, type);
      text += made == nullptr ? " none" : std::string(" ") + made->GetProcessInfo(nullptr);
      // Types 0 and 5 give no process, and deleting a null pointer does nothing, so the made ones
      // and the missing ones share this line.
      delete made;
    }
    text += " stack=" + N(server.SetStackSize(65536));
    text += "," + N(server.GetStackSize());
    // The destructor removes the test semaphore before it lets it go.
    ZrQaSemaphore::SetSemaphore(&consoleSemaphore);
    return text;
  });
  const std::string head = out.substr(0, out.find('|'));
  EXPECT_EQ(head, "5 5 5 5 3 none ExternalBackup OnlineVersioning none stack=65536,65536");
  const std::string console = out.substr(out.find('|') + 1);
  EXPECT_NE(console.find("Verbose mode set to 5.\n"), std::string::npos) << console;
  // The second argument of SetVerbose decides about the message: the change to 3 was made with 0
  // and has to be missing from the console, although the level itself did change.
  EXPECT_EQ(console.find("Verbose mode set to 3."), std::string::npos);
  EXPECT_NE(console.find("Using config file "), std::string::npos);
  EXPECT_NE(console.find("Running on service "), std::string::npos);
  // "removed" shows that the semaphore was uninstalled before its release, and the position shows
  // that the release comes before the wait for the client threads.
  const size_t released = console.find("[release 0 none removed]\n");
  ASSERT_NE(released, std::string::npos) << console;
  EXPECT_LT(released, console.find("Waiting for client threads to be finished."));
}

// The server's own keys are those of section servers\<name>, by default
// servers\zrserver, whatever service it listens on.
TEST(MainServer, ReadsTheSectionOfItsNameNotOfItsService) {
  struct Case {
    const char* name;  // null: the default
    int verbose;
    const char* section;
  } cases[] = {{nullptr, 2, "zrserver"}, {"backup", 3, "backup"}, {"other", 1, "other"}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string port = FreePair();
    const std::string out = InChild([&] {
      unsetenv("ZRPATH");
      unsetenv("ZARNDEBUG");
      std::ofstream(dir / "test.cfg") << "verboseMode = 1\n" << kPlainServer
                                      << "[servers\\zrserver]\nverboseMode = 2\n[servers\\backup]\nverboseMode = 3\n"
                                      << "[servers\\" << port << "]\nverboseMode = 5\n";
      setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
      if (StartServerRuntime() < 0) return std::string("<no runtime>");
      ___ZrCommContext(1);
      FileConsole* writer = new FileConsole(dir / "console.txt");
      _smp_io* previous = GetConsole()->SetWriter(writer);
      std::string text;
      {
        std::unique_ptr<ZrMainServer> server(c.name == nullptr ? new ZrMainServer(port.c_str())
                                                               : new ZrMainServer(port.c_str(), ZrString(c.name)));
        text = N(server->GetVerbose());
      }
      GetConsole()->SetWriter(previous);
      delete writer;
      ___ZrCommContext(0);
      DeinitZARN();
      return text + "|" + ReadFile(dir / "console.txt");
    });
    const std::string console = out.substr(out.find('|') + 1);
    EXPECT_EQ(out.substr(0, out.find('|')), N(c.verbose)) << console;
    EXPECT_NE(console.find(std::string("Using [servers\\") + c.section + "] section.\n"), std::string::npos) << console;
    EXPECT_NE(console.find("Verbose mode set to " + N(c.verbose) + ".\n"), std::string::npos) << console;
    EXPECT_NE(console.find("Running on service " + port + ".\n"), std::string::npos) << console;
  }
}

// The running server is the one the lock files of its databases ask for
// their protocols: each listener gives its protocol, host and service.
TEST(MainServer, IsTheLockFilesServerWhileItRuns) {
  std::string out = InServerProcess(kPlainServer, [](ZrMainServer& server, const TempDir&) {
    std::string text = ZrServerProtocols::Current() == &server ? "current" : "other";
    const int count = server.GetNumProtocols();
    text += " " + N(count);
    for (int i = 0; i < count; ++i) {
      ZrLF_Protocol protocol;
      server.GetProtocol(i, protocol);
      text += std::string(" ") + protocol.text[0].StrGet() + "," + (protocol.text[3].Len() > 0 ? "service" : "none");
    }
    return text;
  });
  // "current 1" has nine characters, so the comparison ends with the first digit of the number of
  // listeners; what each listener reports is left to the next check.
  EXPECT_EQ(out.substr(0, out.find('|')).substr(0, 9), "current 1") << out;
  EXPECT_NE(out.find(" tcp,service"), std::string::npos) << out;
  // Gone with the server.
  EXPECT_EQ(ZrServerProtocols::Current(), nullptr);
}

TEST(MainServer, ServersOlderThan0x600AreRefusedByTheClient) {
  TempDir dir;
  std::string out = WithVersionServer(dir, 0x5FF, [&](VersionServer& server) {
    std::string text;
    {
      ZrBase session;
      ZrCommClient client(&session);
      text = N(client.Connect(ZrString("c"), ZrString("127.0.0.1"), ZrString(server.Name()), ZrString("tcp"), 5, 0));
      text += " " + N(client.ServerVersion());
    }
    return text;
  });
  EXPECT_EQ(out, "-2509 1535");
}

// The version server answers Connect as a server without keep-alive
// settings answers a client that asks for none: the client's pipe keeps its
// keep-alive off, and a client that idles after connecting keeps its link
// (a pause of several of the keep-alive thread's looks at a pipe, which
// come every 33 ms at the shortest ping interval).
TEST(MainServer, AVersionServersClientKeepsItsLinkWhileIdle) {
  TempDir dir;
  std::string out = WithVersionServer(dir, 0x956, [&](VersionServer& server) {
    ZrBase session;
    ZrCommClient client(&session);
    std::string text =
        N(client.Connect(ZrString("c"), ZrString("127.0.0.1"), ZrString(server.Name()), ZrString("tcp"), 5, 0));
    int32_t on = -1;
    client.GetPipe()->GetProperty(4, nullptr, &on);
    text += " keepalive=" + N(on);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    text += " request=" + N(Raw(client, 0x1005));
    return text;
  });
  EXPECT_EQ(out, "0 keepalive=0 request=0");
}

// The version gates of the client's database requests answer without a
// job toward a server that announces an older version; a request the
// server knows goes out once.
TEST(MainServer, VersionGatesSendNoJob) {
  TempDir dir;
  std::string out = InChild([&] {
    std::ofstream(dir / "test.cfg") << "enableNativeAuth = 0\n";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (StartServerRuntime() < 0) return std::string("<no runtime>");
    ___ZrCommContext(1);
    FileConsole* writer = new FileConsole(dir / "console.txt");
    GetConsole()->SetWriter(writer);
    struct Case {
      uint16_t version;
      uint16_t op;
    } cases[] = {{0x800, 0x1025}, {5, 0x1020}, {72, 0x102A}, {62, 0x1040}, {0x800, 0x1022}, {0x802, 0x1022},
                 {5, 0x1023},     {54, 0x1023}, {53, 0x1028}, {53, 0x1029}, {5, 0x1032}};
    std::string text;
    // Whether a parameter set follows the flags of the Reorg request toward
    // 0x800 and toward 0x802, as the fake server reads it.
    std::string reorg;
    for (const Case& c : cases) {
      VersionServer server(FreePair().c_str(), c.version);
      server.onRequest = [&](ZrZarnComJob* job) {
        // The Connect and other requests pass through the callback too; only Reorg has the layout
        // that is read below.
        if (job->GetJob()->sc != 0x1022) return;
        ZrString name;
        uint32_t rate = 0;
        unsigned char flags = 0;
        ZrParameterSet set;
        // The values have to be taken in the order in which the client wrote them, and a failure
        // stops the reading, so that the parameter set is not looked for at a wrong place.
        int read = job->GetData(&name, kZrTypeString, 1);
        if (read == 0) read = job->GetData(&rate, kZrTypeDWord, 1);
        if (read == 0) read = job->GetData(&flags, kZrTypeByte, 1);
        // "?" means that the leading values could not be read, "p" that a parameter set follows
        // them and "-" that nothing readable does. The expected "-p" is 0x800 without a set and
        // 0x802 with one.
        reorg += read != 0 ? "?" : job->GetData(set) == 0 ? "p" : "-";
      };
      std::thread loop([&] { server.Run(); });
      {
        ZrBase session;
        ZrCommClient client(&session);
        // The result is left unread: a server announcing 5 or 72 is below what the client accepts,
        // but the gates under test need only the announced version, which the client keeps in
        // spite of the refusal.
        client.Connect(ZrString("c"), ZrString("127.0.0.1"), ZrString(server.Name()), ZrString("tcp"), 5, 0);
        const ZrString name("db");
        // Recording begins after the Connect, so its blocks do not enter the counts.
        ClearBlocks();
        netport::ObserveSends(&RecordBlock);
        int result = 0;
        ZrLockFileInfo info;
        switch (c.op) {
          case 0x1025: result = client.ReIndexDatabase(name, nullptr); break;
          case 0x1020: result = client.DeleteDatabase(name, nullptr); break;
          case 0x102A: result = client.DefragmentDatabase(name, nullptr); break;
          case 0x1040: result = client.GetLFInfo(name, 0, info); break;
          // The result of Reorg is not taken over, as this test looks at what goes out; its entry
          // therefore reads 0 with one block sent.
          case 0x1022: client.ReorgDatabase(name, nullptr); break;
          case 0x1023: result = client.ConvertDatabase(name, nullptr); break;
          case 0x1028: {
            int count = 0;
            result = client.GetNumClients(count);
            break;
          }
          case 0x1029: {
            ZrString named;
            ZrClientId id;
            result = client.GetClientName(named, id, 0);
            break;
          }
          case 0x1032: result = client.IsZARNFile(name); break;
        }
        netport::ObserveSends(nullptr);
        text += " " + N(result) + ":" + N(SentBlocks(0xAA10, c.op));
      }
      server.ShutDown();
      loop.join();
    }
    // Appended after the last loop has been joined, when no server thread can still be writing to
    // it.
    text += " set=" + reorg;
    ___ZrCommContext(0);
    DeinitZARN();
    return text;
  });
  // The pairs are result and number of blocks, in the order of the cases: ReIndexDatabase toward
  // 0x800 gives -2993 with nothing sent. A gate need not be an error: DeleteDatabase toward
  // version 5 answers 0 without a request. The two Reorg entries are the ones that send a block.
  EXPECT_EQ(out, " -2993:0 0:0 -2516:0 -2509:0 0:1 0:1 0:0 -2509:0 -2516:0 -2516:0 0:0 set=-p");
}

// The reply to Open Database gives the session the values it carries and
// no others: a refused open's empty reply, or one that ends early, leaves
// the session's client id, dictionary names and time stamp, the physical
// name and the base parameters as they were.
TEST(MainServer, AnOpenReplyAppliesOnlyTheValuesItCarries) {
  const ZrDateTime before(ZrDate(730000L), ZrTime(0L)), after(ZrDate(740000L), ZrTime(0L));
  struct Case {
    int values;  // how many of the reply's values the server writes
    int16_t code;
    const char* expected;
  } cases[] = {
      {0, -2031, "open=-2031 id=-1 physical=before client=5,5 names=d0,l0,p0 stamp=before params=none"},
      {2, 0, "open=-2503 id=3 physical=before client=7,1 names=d0,l0,p0 stamp=before params=none"},
      {5, 0, "open=-2503 id=3 physical=phys client=7,1 names=d0,l0,p0 stamp=before params=none"},
      {6, 0, "open=-2503 id=3 physical=phys client=7,1 names=d1,l1,p1 stamp=before params=none"},
      {7, 0, "open=-2503 id=3 physical=phys client=7,1 names=d1,l1,p1 stamp=after params=none"},
      {8, 0, "open=0 id=3 physical=phys client=7,1 names=d1,l1,p1 stamp=after params=set"},
  };
  TempDir dir;
  const Case* current = nullptr;
  std::string out = WithVersionServer(dir, 0x956, [&](VersionServer& server) {
    server.answer = [&](uint16_t op, ZrZarnComJob* reply) -> int16_t {
      if (op != 0x1003) return 0;
      // Id, client id (its two words), physical name, the three dictionary
      // names, time stamp, base parameters.
      const int16_t id = 3;
      const uint32_t words[2] = {7, 1};
      const ZrString texts[] = {"phys", "d1", "l1", "p1"};
      ZrParameterSet parameters;
      const std::function<int()> puts[] = {
          [&] { return reply->PutData(&id, kZrTypeShort, 1); },
          [&] { return reply->PutData(words, kZrTypeDWord, 2); },
          [&] { return reply->PutData(&texts[0], kZrTypeString, 1); },
          [&] { return reply->PutData(&texts[1], kZrTypeString, 1); },
          [&] { return reply->PutData(&texts[2], kZrTypeString, 1); },
          [&] { return reply->PutData(&texts[3], kZrTypeString, 1); },
          [&] { return reply->PutData(&after, kZrTypeDateTime, 1); },
          [&] { return reply->PutData(parameters); },
      };
      for (int i = 0; i < current->values; ++i) puts[i]();
      return current->code;
    };
    std::string lines;
    for (const Case& c : cases) {
      current = &c;
      ZrBase session;
      ZrCommClient client(&session);
      client.Connect(ZrString("c"), ZrString("127.0.0.1"), ZrString(server.Name()), ZrString("tcp"), 5, 0);
      session.SetDictNameAll(ZrString("d0"), ZrString("l0"), ZrString("p0"));
      session.SetDictTimeStamp(before);
      session.GetNonConstClientId() = ZrClientId(5, 5);
      int16_t id = -1;
      ZrString physical("before");
      std::string text = "open=" + N(client.OpenDatabase(ZrString("db"), id, ZR_MODE_RDWR, physical, 0, 0, nullptr,
                                                         nullptr));
      text += " id=" + N(id) + " physical=" + physical.StrGet();
      const ZrClientId& clientId = session.GetClientId();
      text += " client=" + N(clientId.GetFirst()) + "," + N(clientId.GetTransaction());
      text += std::string(" names=") + session.GetDictName().StrGet() + "," + session.GetLogicalDictName().StrGet() +
              "," + session.GetPhysicalDictName().StrGet();
      const ZrDateTime& stamp = session.GetDictTimestamp();
      text += std::string(" stamp=") + ((stamp != after) == 0 ? "after" : (stamp != before) == 0 ? "before" : "other");
      text += std::string(" params=") + (session.GetBaseImpl()->GetBaseParams() != nullptr ? "set" : "none");
      lines += text + "\n";
    }
    return lines;
  });
  std::string expected;
  for (const Case& c : cases) expected += std::string(c.expected) + "\n";
  EXPECT_EQ(out, expected);
}

// Registering carries an empty string after the name toward a server
// older than 1544 only.
TEST(MainServer, RegisteringSendsAnEmptyStringToServersBefore1544) {
  // The body of kind 0xAA40, name "service" and the empty string.
  codectest::TestPartner partner(0x956);
  // Writes the expected body with the library's own encoder, so the test compares bytes without
  // having the string format spelled out here.
  std::unique_ptr<ZrZarnComJob> encoder(codectest::NewWriter(&partner));
  const uint16_t kind = 0xAA40;
  const ZrString name("service"), empty("");
  ASSERT_EQ(encoder->PutData(&kind, kZrTypeWord, 1), 0);
  ASSERT_EQ(encoder->PutData(&name, kZrTypeString, 1), 0);
  ASSERT_EQ(encoder->PutData(&empty, kZrTypeString, 1), 0);
  const codectest::Bytes bytes = codectest::Body(encoder.get());
  const std::string withEmpty(bytes.begin(), bytes.end());
  TempDir dir;
  std::string out = InChild([&] {
    std::ofstream(dir / "test.cfg") << "enableNativeAuth = 0\n";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (StartServerRuntime() < 0) return std::string("<no runtime>");
    ___ZrCommContext(1);
    FileConsole* writer = new FileConsole(dir / "console.txt");
    GetConsole()->SetWriter(writer);
    // Kind 0xAA20 and code 0x2001, low byte first, which is how the registration request is
    // recognised among the blocks.
    const char pattern[] = {'\x20', '\xAA', '\x01', '\x20'};
    std::string text;
    // The two sides of the limit: 1543 is the last version that gets the empty string and 1544, or
    // 0x608, the first that does not.
    for (uint16_t version : {1543, 1544}) {
      VersionServer server(FreePair().c_str(), version);
      std::thread loop([&] { server.Run(); });
      {
        ZrBase session;
        ZrCommClient client(&session);
        client.Connect(ZrString("c"), ZrString("127.0.0.1"), ZrString(server.Name()), ZrString("tcp"), 5, 0);
        ClearBlocks();
        netport::ObserveSends(&RecordBlock);
        uint32_t number = 0;
        client.GetRegistration(kind, name, number);
        netport::ObserveSends(nullptr);
        // Taken after the observer has been removed, and released before the client is destroyed,
        // since locals go in the reverse order of their declaration.
        std::lock_guard<std::mutex> hold(magicLock);
        for (const std::string& block : blocks)
          if (block.find(std::string(pattern, 4)) != std::string::npos)
            text += " " + N(version) + (block.find(withEmpty) != std::string::npos ? ":empty" : ":name");
      }
      server.ShutDown();
      loop.join();
    }
    ___ZrCommContext(0);
    DeinitZARN();
    return text;
  });
  EXPECT_EQ(out, " 1543:empty 1544:name");
}

TEST(MainServer, OwnProcessIdentityIsRefused) {
  // Server and client share one process here, and the Connect is refused with -2537. The tests
  // below that connect within their own process use a configuration holding just enableNativeAuth
  // = 0, with which such a Connect succeeds.
  std::string out = InServerProcess(kPlainServer, [](ZrMainServer& server, const TempDir&) {
    std::thread loop([&] { server.Run(); });
    std::string text;
    {
      ZrBase session;
      ZrCommClient client(&session);
      text = N(client.Connect(ZrString("self"), ZrString("127.0.0.1"), ZrString(server.Name()), ZrString("tcp"), 5, 0));
    }
    server.ShutDown();
    loop.join();
    return text;
  });
  EXPECT_EQ(out.substr(0, out.find('|')), "-2537");
}

// The report walks the root's list of bases, which the opens and closes of
// other threads change under the root's section: it waits for a change in
// progress and comes after it. It once walked the list while a close took
// a base out of it.
TEST(MainServer, TheThreadStatusReportWaitsForAChangeOfTheListOfBases) {
  std::string out = InServerProcess("enableNativeAuth = 0\n", [](ZrMainServer&, const TempDir&) {
    std::thread report;
    {
      CSChecker change("a change of the list", ZrThreadMgr::ZrCSRootObject, ZrRoot::ThreadMgr());
      report = std::thread([] { ZrPrintThreadStatus(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      *GetConsole() << "[list changed]" << endl;
    }
    report.join();
    return std::string();
  });
  const std::string console = out.substr(out.find('|') + 1);
  const size_t changed = console.find("[list changed]");
  ASSERT_NE(changed, std::string::npos) << console;
  EXPECT_NE(console.find("ZrThread Status Report :\n", changed), std::string::npos) << console;
}

TEST(MainServer, ASecondOpenOnAConnectionClosesTheFirst) {
  std::string out = InServerProcess("enableNativeAuth = 0\n", [](ZrMainServer& server, const TempDir& dir) {
    if (MakeDatabase(dir.path()) != 0) return std::string("<no database>");
    std::thread loop([&] { server.Run(); });
    std::string text;
    {
      ZrBase first, second;
      ZrCommClient a(&first), b(&second);
      const ZrString port(server.Name()), host("127.0.0.1"), tcp("tcp"), dict((dir / "dict").c_str());
      const ZrString db((dir / "db").c_str()), db2((dir / "db2").c_str());
      ZrString physical;
      int16_t idA = -1, idB = -1, idA2 = -1;
      text += N(a.Connect(ZrString("a"), host, port, tcp, 5, 0)) + N(b.Connect(ZrString("b"), host, port, tcp, 5, 0));
      // The opens are separate statements because the text below reads the ids they write; the
      // operands of one long expression would have no fixed order.
      const int openedA = a.OpenDatabase(db, idA, ZR_MODE_RDWR, physical, 0, 0, &dict, nullptr);
      const int openedB = b.OpenDatabase(db2, idB, ZR_MODE_RDWR, physical, 0, 0, &dict, nullptr);
      const int openedA2 = a.OpenDatabase(db2, idA2, ZR_MODE_RDWR, physical, 0, 0, &dict, nullptr);
      text += " " + N(openedA) + ":" + N(idA) + " " + N(openedB) + ":" + N(idB) + " " + N(openedA2) + ":" + N(idA2);
      // Both clients end up on id 2, which counts two openings, while id 1 has none left: the
      // second open of the first client closed its earlier database by itself.
      text += " counts=" + N(server.DBMgr()->GetOpenCount(idA)) + "," + N(server.DBMgr()->GetOpenCount(idB));
      // A level above 42 prints the thread status report, set silently.
      server.SetVerbose(43, 0);
      server.SetVerbose(0, 0);
    }
    server.ShutDown();
    loop.join();
    return text;
  });
  EXPECT_EQ(out.substr(0, out.find('|')), "00 0:1 0:2 0:2 counts=0,2");
  const std::string console = out.substr(out.find('|') + 1);
  const size_t report = console.find("ZrThread Status Report :\n");
  const size_t database = console.find("ZrThread Status Report for Database(", report);
  const size_t dictionary = console.find("ZrThread Status Report for Dictionary(", report);
  const size_t global = console.find("ZrThread Status Report for GLOBAL\n", report);
  ASSERT_NE(report, std::string::npos) << console;
  // The two comparisons and the check that the global part was found work together: as npos is the
  // largest value, the earlier parts can only be smaller than a real position if they were found
  // as well.
  EXPECT_LT(database, dictionary);
  EXPECT_LT(dictionary, global);
  EXPECT_NE(global, std::string::npos);
  EXPECT_EQ(console.find("Verbose mode set to 43."), std::string::npos);
}

TEST(MainServer, OneLockLevelRunsRequestsOfClientsOneAtATime) {
  // The last argument of the call, 4, is the concurrency level the runtime is started with; the
  // body reads it back first, so a runtime that settled on another level fails the test before the
  // overlaps are judged.
  std::string out = InServerProcess("enableNativeAuth = 0\n",
                                    [](ZrMainServer& server, const TempDir&) {
    ZrThreadMgr* threads = ZrBase::ZARN()->ThreadMgr();
    std::string text = "level=" + N(threads != nullptr ? threads->GetConcurrencyLevel() : -1);
    // Installed before the loop starts and removed after it has been joined, so no request runs
    // while the hook changes.
    ZrClient::SetRequestHook(&OverlapHook);
    std::thread loop([&] { server.Run(); });
    std::vector<std::thread> clients;
    // Counted atomically, as the client threads report into it at the same time; it is read after
    // they have been joined.
    std::atomic<int> failures{0};
    for (int c = 0; c < 3; ++c) {
      clients.emplace_back([&] {
        ZrBase session;
        ZrCommClient client(&session);
        if (client.Connect(ZrString("c"), ZrString("127.0.0.1"), ZrString(server.Name()), ZrString("tcp"), 5, 0) < 0)
          failures.fetch_add(1);
        for (int i = 0; i < 20; ++i)
          if (Raw(client, 0x1006) != 0) failures.fetch_add(1);
      });
    }
    for (std::thread& client : clients) client.join();
    server.ShutDown();
    loop.join();
    ZrClient::SetRequestHook(nullptr);
    // 63 is three clients times 21 requests, the Connect and twenty checks. The number shows that
    // the hook really ran, without which "overlaps=0" would mean nothing.
    text += " failures=" + N(failures) + " executed=" + N(executed) + " overlaps=" + N(overlaps);
    return text;
  }, 4);
  EXPECT_EQ(out.substr(0, out.find('|')), "level=4 failures=0 executed=63 overlaps=0");
}

// ---- Keep-alive rules

TEST(KeepAlive, ServerNegotiation) {
  // Settings are in seconds, results in milliseconds, and 0xFFFFFFFF stands for switched off. "30"
  // gives 30000 with a quarter of it, 7500, as interval. A time-out of 2 has the quarter 0, which
  // is raised to 1. "5000000" would be 5000000000, beyond 32 bits, so it is held at 0xFFFFFFFE,
  // and the interval is again its quarter, 1073741823.
  struct Case {
    const char* timeout;   // "keepAliveTimeOut" in servers\zrserver, none: absent
    const char* useOS;     // "useOSKeepAlive" there
    uint32_t clientInterval;
    uint32_t clientTimeout;
    uint32_t interval;
    uint32_t expectedTimeout;
  } cases[] = {
      {"30", nullptr, 0, 0, 7500, 30000},
      {"30", "1", 0, 0, 1000, 25000},
      {"3", "1", 0, 0, 500, 500},
      {"30", nullptr, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF},  // the client switches it off
      {"-1", nullptr, 0, 20000, 0, 0xFFFFFFFF},        // so does the server's setting
      {nullptr, nullptr, 0, 0, 0, 0xFFFFFFFF},         // nothing asked, nothing configured
      {nullptr, nullptr, 9000, 4000, 4000, 4000},      // the interval at most the time-out
      {nullptr, nullptr, 0, 2, 1, 2},                  // an interval of 0 becomes 1
      {"5000000", nullptr, 0, 0, 1073741823, 0xFFFFFFFE},
  };
  for (const Case& c : cases) {
    ZrConfig config;
    ZrString path[] = {ZrString("servers"), ZrString("zrserver"), ZrString()};
    if (c.timeout != nullptr) config.Set(ZrString("keepAliveTimeOut"), ZrString(c.timeout), path);
    if (c.useOS != nullptr) config.Set(ZrString("useOSKeepAlive"), static_cast<int32_t>(std::atoi(c.useOS)), path);
    ZrKeepAlive keepAlive;
    keepAlive.interval = c.clientInterval;
    keepAlive.timeout = c.clientTimeout;
    // The structure is input and output at once: it goes in with the client's wishes and comes
    // back with what was agreed, so it is filled anew for every case.
    ZrNegotiateKeepAlive(&config, 0x956, keepAlive);
    EXPECT_EQ(keepAlive.timeout, c.expectedTimeout) << (c.timeout ? c.timeout : "-") << " " << c.clientTimeout;
    // An interval has no meaning when keep-alive is off, so the 0 in those rows of the table is
    // not compared.
    if (c.expectedTimeout != 0xFFFFFFFF) {
      EXPECT_EQ(keepAlive.interval, c.interval) << (c.timeout ? c.timeout : "-") << " " << c.clientTimeout;
    }
  }
}

TEST(KeepAlive, ClientSettings) {
  // The rows show where a value comes from. A server's own section wins over the top level: -1
  // there beats 7. A name without a section falls back to the host's: 1.5 and 0.25 seconds become
  // 1500 and 250. In the last row the time-out 9 comes from the top level, and the interval of the
  // section is not used.
  struct Case {
    const char* config;
    const char* server;
    const char* expected;  // time-out, interval, switch
  } cases[] = {
      {"", "srv", "0,0,0"},
      {"keepAliveTimeOut = 5000000\n", "srv", "-2,0,0"},
      {"keepAliveTimeOut = 7\n[servers\\srv]\nkeepAliveTimeOut = -1\nkeepAliveInterval = 2\n", "srv", "-1,0,0"},
      {"[servers\\host]\nkeepAliveTimeOut = 1.5\nkeepAliveInterval = 0.25\nuseOSKeepAlive = 1\n", "other",
       "1500,250,1"},
      {"keepAliveTimeOut = 9\n[servers\\srv]\nkeepAliveInterval = 2\n", "srv", "9000,0,0"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string out = AsClient(dir, c.config, [&] {
      ZrClientKeepAlive settings;
      // The server's name and the host are passed separately, and the fourth row depends on it:
      // "other" has no section, so the one for "host" is used. The -2 of the second row is the
      // 32-bit value 0xFFFFFFFE printed as a signed number, the same upper limit as in the
      // server's rules.
      ReadKeepAliveSettings(ZrString(c.server), "host", settings);
      return N(settings.timeout) + "," + N(settings.interval) + "," + N(settings.useOS);
    });
    EXPECT_EQ(out, c.expected) << c.config;
  }
}

TEST(MainServer, RequestsPassingBeforeTheDatabaseLogin) {
  // The code is streamed as a decimal number on failure, so 0x3001 is reported as 12289.
  for (uint16_t op : {0x3001, 0x3002, 0x3012, 0x1004, 0x2001, 0x4001, 0x3400, 0x3401})
    EXPECT_EQ(ZrPassesBeforeLogin(op), 1) << op;
  for (uint16_t op : {0x3003, 0x3081, 0x3005, 0x4003, 0x4014, 0x4018, 0x3020})
    EXPECT_EQ(ZrPassesBeforeLogin(op), 0) << op;
}

TEST(MainServer, PreloadDictionary) {
  std::string out = InServerProcess(kPlainServer, [](ZrMainServer& server, const TempDir& dir) {
    std::string text = N(MakeDatabase(dir.path()));
    ZrClassDict* dictionary = nullptr;
    const std::string missing = dir / "nodict", dict = dir / "dict";
    // The dictionary pointer is still null after the failure, which the word "none" in the
    // expected text records; the success below has to set it.
    text += " missing=" + N(server.PreloadDictionary(ZrString(missing.c_str()), dictionary));
    text += dictionary == nullptr ? " none" : " some";
    text += " found=" + N(server.PreloadDictionary(ZrString(dict.c_str()), dictionary));
    text += dictionary != nullptr ? " some" : " none";
    // The body adds two bars of its own, so the whole result has four parts: the findings, the
    // missing path, the dictionary's path and the console. The checks below cut at three bars for
    // that reason.
    return text + "|" + missing + "|" + dict;
  });
  const size_t bar = out.find('|');
  ASSERT_NE(bar, std::string::npos) << out;
  const std::string head = out.substr(0, bar);
  const size_t second = out.find('|', bar + 1), third = out.find('|', second + 1);
  const std::string missing = out.substr(bar + 1, second - bar - 1), dict = out.substr(second + 1, third - second - 1);
  const std::string console = out.substr(third + 1);
  // "missing=" has eight characters, so this is the position of the number's first digit or sign.
  const size_t code = head.find("missing=") + 8;
  // The error number is taken from the result instead of being fixed here: any negative code will
  // do, but the console has to report the same one.
  const std::string error = head.substr(code, head.find(' ', code) - code);
  EXPECT_EQ(head, "0 missing=" + error + " none found=0 some");
  EXPECT_LT(std::stoi(error), 0);
  EXPECT_NE(console.find("PreLoad " + missing + ": Error " + error + " from GetDictionary\n"), std::string::npos) << console;
  EXPECT_NE(console.find("Dictionary:'" + dict + "' is preloaded\n"), std::string::npos) << console;
}

namespace {

// A main server that tells when its run loop first waits for an event: a
// shut-down asked for from then on meets the loop's check of what may end
// it (one asked for before the loop runs ends the server unchecked).
class LoopWatchedServer : public ZrMainServer {
 public:
  using ZrMainServer::ZrMainServer;
  void WaitForEvent() override {
    waiting = true;
    ZrMainServer::WaitForEvent();
  }
  std::atomic<bool> waiting{false};
};

}  // namespace

TEST(MainServer, ExternalBackupThroughAnInternalClient) {
  std::string out = InServerProcess<LoopWatchedServer>(kPlainServer, [](LoopWatchedServer& server,
                                                                        const TempDir& dir) {
    std::string text = N(MakeDatabase(dir.path()));
    const ZrString db((dir / "db").c_str()), missing((dir / "nodb").c_str());
    // External backups need recovery.
    {
      ZrBase base;
      int enabled = base.Connect(ZrString("LOCAL"));
      if (enabled == 0) enabled = base.Open(db, ZR_MODE_RDWR, nullptr, 0);
      if (enabled == 0) enabled = base.EnableRecovery();
      base.Close();
      text += " recovery=" + N(enabled);
    }
    ZrString directory, file;
    // A failed begin kills its new process.
    text += " missing=" + N(server.BeginExternalBackup(nullptr, missing, directory, file) < 0);
    ZrExternalBackupClient* client = nullptr;
    text += " left=" + N(server.FindExternalBackupClient(nullptr, missing, client));
    text += " begin=" + N(server.BeginExternalBackup(nullptr, db, directory, file));
    ZrExternalBackupClient* first = nullptr;
    text += " find=" + N(server.FindExternalBackupClient(nullptr, db, first));
    text += " again=" + N(server.BeginExternalBackup(nullptr, db, directory, file));
    server.FindExternalBackupClient(nullptr, db, client);
    text += client == first ? " one" : " two";
    text += " running=" + N(server.IsExternalBackupRunning(nullptr, db));
    if (first != nullptr) {
      text += std::string(" info=") + first->GetProcessInfo(nullptr);
      text += first->GetProcessInfo("terminatable") == nullptr ? " busy" : " free";
      text += std::string(" other=") + first->GetProcessInfo("other");
      // Found by its base as well.
      text += " byBase=" + N(server.IsExternalBackupRunning(first->GetBase(), ZrString("")));
    }
    text += " terminate=" + N(server.CanBeTerminated() != 0);
    server.DBMgr()->PrintStatus();
    // Each shut-down asked for while the backup runs is refused, until
    // the backup ends.
    std::thread loop([&] { server.Run(); });
    // A request made before the loop runs would skip the check.
    while (!server.waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.ShutDown();
    const std::string refusal = "Cannot terminate server, as some databases are beeing backed up.";
    auto refusals = [&] {
      const std::string console = ReadFile(dir / "console.txt");
      int count = 0;
      for (size_t at = console.find(refusal); at != std::string::npos; at = console.find(refusal, at + 1)) ++count;
      return count;
    };
    for (int i = 0; i < 3000 && refusals() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server.ShutDown();
    for (int i = 0; i < 3000 && refusals() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text += " refused=" + N(refusals());
    text += " end=" + N(server.EndExternalBackup(nullptr, db));
    text += " endAgain=" + N(server.EndExternalBackup(nullptr, db));
    text += " running=" + N(server.IsExternalBackupRunning(nullptr, db));
    text += " terminate=" + N(server.CanBeTerminated() != 0);
    loop.join();
    text += ReadFile(dir / "console.txt").find("Shutdown server.") != std::string::npos ? " shut" : " running";
    return text;
  });
  const std::string head = out.substr(0, out.find('|'));
  EXPECT_EQ(head,
            "0 recovery=0 missing=1 left=-2066 begin=0 find=0 again=-2065 one running=1 info=ExternalBackup busy other=<N/A> "
            "byBase=1 terminate=1 refused=2 end=0 endAgain=-2066 running=0 terminate=0 shut");
  EXPECT_NE(out.find("External backup running on database"), std::string::npos) << out;
  EXPECT_NE(out.find(" LC=1 EXT_BACKUP"), std::string::npos) << out;
}

// The same backup driven by a client of a server in its own process on
// 127.0.0.1: the shut-down asked for by SIGINT waits for the backup's end.
TEST(MainServer, ExternalBackupOfAClientHoldsOffTheShutdown) {
  TempDir dir;
  // The databases are made ahead of the server, with recovery, which
  // external backups need.
  const std::string made = InChild([&] {
    std::ofstream(dir / "make.cfg") << kPlainServer;
    setenv("ZRINIFILE", (dir / "make.cfg").c_str(), 1);
    if (StartServerRuntime() < 0) return std::string("<no runtime>");
    int result = MakeDatabase(dir.path());
    {
      ZrBase base;
      if (result == 0) result = base.Connect(ZrString("LOCAL"));
      if (result == 0) result = base.Open(ZrString((dir / "db").c_str()), ZR_MODE_RDWR, nullptr, 0);
      if (result == 0) result = base.EnableRecovery();
      base.Close();
    }
    DeinitZARN();
    return N(result);
  });
  // Asserted before the server is started, as without the databases and their recovery each of the
  // later results would be wrong for a reason of its own.
  ASSERT_EQ(made, "0");
  std::ofstream(dir / "made") << "";
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string db = dir / "db", dict = dir / "dict";
  const std::string refusal = "Cannot terminate server, as some databases are beeing backed up.";
  auto refusals = [&] {
    const std::string console = server.Console();
    int count = 0;
    for (size_t at = console.find(refusal); at != std::string::npos; at = console.find(refusal, at + 1)) ++count;
    return count;
  };
  std::string out = AsClient(dir, "", [&] {
    ZrBase session;
    std::string text = N(session.Connect(ZrString(("127.0.0.1:" + server.port).c_str())));
    ZrBaseConnection* connection = session.GetBaseConnection();
    if (connection == nullptr) return text + " no connection";
    int16_t id = -1;
    ZrString physical, dictionary(dict.c_str()), directory, file;
    text += " open=" + N(connection->OpenDatabase(ZrString(db.c_str()), id, ZR_MODE_RDWR, physical, 0, 0,
                                                  &dictionary, nullptr));
    const ZrString none("");
    // The last argument selects the action: 1 begins a backup, 2 asks whether one is running and 0
    // ends it. The call works on the database this connection has open, so none is named.
    text += " begin=" + N(connection->ExternalBackup(none, directory, file, 1));
    text += " again=" + N(connection->ExternalBackup(none, directory, file, 1));
    text += " running=" + N(connection->ExternalBackup(none, directory, file, 2));
    // The administration client sees one backup process, and the table's
    // status, printed on the server's console, marks the database.
    {
      ZrServerAdminClient admin;
      text += " admin=" + N(admin.Connect(ZrString("127.0.0.1"), ZrString(server.port.c_str()), ZrString("tcp")));
      ZrProcessInfoList list;
      text += " list=" + N(admin.ListAllProcesses(list));
      int backups = 0;
      for (uint32_t at = 0; at < list.GetCount(); ++at) {
        // Looks through the server's processes for the text that the backup's client gives about
        // itself; exactly one has to be there, although the backup was asked for twice.
        ZrProcessInfoItem* item = nullptr;
        if (list.ElementByPos(at, item) == 0 && item != nullptr && item->info == ZrString("ExternalBackup")) ++backups;
      }
      text += " backups=" + N(backups);
      text += " bases=" + N(admin.Debug(ZrString("bases")));
      // The status is printed by another process, so the text may arrive later than the reply; it
      // is looked for during at most 500 times 10 ms, 5 seconds.
      for (int i = 0; i < 500 && server.Console().find(" EXT_BACKUP") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      text += " marked=" + N(server.Console().find(" EXT_BACKUP") != std::string::npos);
    }
    // The server repeats its refusal while the backup runs.
    server.AskToEnd();
    // A single signal was sent, yet two refusals are awaited: they show that the server keeps the
    // request and tries again. Their number may already be higher, so the text records "at least
    // two" and not the count.
    for (int i = 0; i < 3000 && refusals() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text += " refused=" + N(refusals() >= 2);
    text += " end=" + N(connection->ExternalBackup(none, directory, file, 0));
    text += " endAgain=" + N(connection->ExternalBackup(none, directory, file, 0));
    text += " running=" + N(connection->ExternalBackup(none, directory, file, 2));
    return text;
  });
  EXPECT_EQ(out, "0 open=0 begin=0 again=-2065 running=1 admin=0 list=0 backups=1 bases=0 marked=1 refused=1 end=0 "
                 "endAgain=-2066 running=0")
      << server.Console();
  // No second signal is sent. The exit code 0 shows that the interrupt held off by the backup was
  // carried out after its end.
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_NE(server.Console().find("Shutdown server."), std::string::npos) << server.Console();
}

namespace {

// A replica as the server's online versioning sees it: its database name
// and its versioning command.
class ReplicaDouble : public ZrReplicaInterface {
 public:
  // The encryption description is kept as a pointer and not owned, so the caller's object has to
  // outlive the double.
  explicit ReplicaDouble(const ZrString& name, ZrEncryptionDesc* encryption = nullptr)
      : name_(name), encryption_(encryption) {}
  int AddOperation(ZrReplicationBaseOperation*) override { return 0; }
  int OpenReplicaDatabase(const ZrString&, ZrServerAdminShell*, ZrEncryptionDesc*, unsigned short, unsigned short,
                          ZrString&) override {
    return 0;
  }
  int CloseReplicaDatabase(ZrServerAdminShell*) override { return 0; }
  int InitReplica(ZrReplicationInitOperation*, ZrServerAdminShell*) override { return 0; }
  int DeinitReplica(ZrServerAdminShell*, int) override { return 0; }
  uint32_t GetId() override { return 1; }
  void SetId(uint32_t) override {}
  int GetInfo(ZrReplicaInfo&) override { return 3; }
  int BeginOnlineVersioning(const ZrString&, ZrServerAdminShell*, const ZrString&, const ZrString&,
                            const ZrString&) override {
    return 0;
  }
  int UpdateDatabase(ZrServerAdminShell*) override { return 0; }
  int VersionDatabase(ZrServerAdminShell*) override { return 0; }
  int VersionTransactions(ZrServerAdminShell*, int&) override { return 0; }
  int EndOnlineVersioning(ZrServerAdminShell*, int&) override { return 0; }
  int GetOnlineVersioningProgress(uint32_t&, uint32_t&, int&) override { return 0; }
  int GetOnlineVersioningState(uint32_t&, int&) override { return 0; }
  int ClosedFromNetwork(ZrServerAdminShell*) override { return 0; }
  const ZrString& GetDatabaseName() override { return name_; }
  ZrEncryptionDesc* GetEncryptionDesc() override { return encryption_; }
  // The command starts at 1, and stopping the versioning client stores 2 here; the test reads it
  // back through GetVersioningCommand.
  void SetVersioningCommand(int command) override { command_ = command; }
  int GetVersioningCommand() override { return command_; }
  void SetWaiting(int) override {}

 private:
  ZrString name_;
  ZrEncryptionDesc* encryption_;
  std::atomic<int> command_{1};
};

}  // namespace

// The versioning client opens the replica's database with the replica's
// encryption description, so that an enciphered replica can be versioned.
TEST(MainServer, TheVersioningClientOpensTheReplicaWithItsEncryptionDescription) {
  std::string out = InServerProcess(kPlainServer, [](ZrMainServer& server, const TempDir& dir) {
    std::string text = N(MakeDatabase(dir.path()));
    // An enciphered database beside the plain ones.
    const ZrString db((dir / "enc").c_str());
    const char key[] = "key";
    // The length 3 leaves the terminating zero out of the key. The same arguments are given to the
    // base below, so that the two descriptions are equal.
    ZrEncryptionDesc encryption(ZrString(""), ZrString("XOR"), key, 3, nullptr);
    {
      ZrClassDict dict;
      ZrBase made;
      int result = dict.Connect(ZrString("LOCAL"));
      if (result == 0) result = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 0);
      if (result == 0) result = made.Connect(ZrString("LOCAL"));
      // The description has to be added before Create, as it is what makes the new database an
      // enciphered one.
      if (result == 0) result = made.AddEncryptionDesc(ZrString(""), ZrString("XOR"), key, 3, nullptr);
      if (result == 0) result = made.Create(db, ZrString(""), &dict, nullptr);
      if (result == 0) result = made.Close();
      dict.Close();
      text += " enc=" + N(result);
    }
    ZrOVClient* client = nullptr;
    ZrOVClientImpl* found = nullptr;
    // Without the description the enciphered database is refused.
    ReplicaDouble plain(db);
    text += " plain=" + N(server.BeginOnlineVersioning(&plain, client));
    ReplicaDouble replica(db, &encryption);
    text += " begin=" + N(server.BeginOnlineVersioning(&replica, client));
    text += " find=" + N(server.FindOVClient(db, found));
    ZrBase* base = found != nullptr ? found->GetBase() : nullptr;
    const ZrEncryptionDesc* held =
        base != nullptr && base->GetBaseImpl() != nullptr ? base->GetBaseImpl()->GetEncryptionDesc() : nullptr;
    // Compared by content and not by address, since the base may hold a description object of its
    // own. The null checks before it cover a client that was not found or has no open base.
    text += " held=" + std::string(held != nullptr && *held == encryption ? "same" : "none");
    text += " end=" + N(server.EndOnlineVersioning(db));
    return text;
  });
  EXPECT_EQ(out.substr(0, out.find('|')), "0 enc=0 plain=-2630 begin=0 find=0 held=same end=0");
}

TEST(MainServer, OnlineVersioningThroughAnInternalClient) {
  std::string out = InServerProcess(kPlainServer, [](ZrMainServer& server, const TempDir& dir) {
    std::string text = N(MakeDatabase(dir.path()));
    const ZrString db((dir / "db").c_str()), missing((dir / "nodb").c_str());
    // An unusual value that is easy to recognise: the versioning client made later has to report
    // the same 3, so it takes its stack size from the server.
    server.SetStackSize(3);
    ZrDBMgr* table = server.DBMgr();
    ZrOVClient* client = nullptr;
    ZrOVClientImpl* found = nullptr;
    // A failed begin kills its new process and hands out no client.
    ReplicaDouble nowhere(missing);
    // (Each call before the texts that read its outputs.)
    int r = server.BeginOnlineVersioning(&nowhere, client);
    // Two answers are written side by side without a space, here and in the lines below:
    // "missing=11" is a negative result and a null client.
    text += " missing=" + N(r < 0) + N(client == nullptr);
    text += " left=" + N(server.FindOVClient(missing, found));
    // The exclusive writing open is refused while another opening writes.
    ReplicaDouble replica(db);
    ZrBaseOpenResult writer;
    int16_t writerId = -1;
    // Open is called with the table locked and is not followed by an Unlock, whereas Close stands
    // between Lock and Unlock. The same order is used wherever these tests work on the table
    // directly.
    table->Lock();
    text += " writer=" + N(table->Open(db, writerId, writer, 0, 2, 0, nullptr, nullptr, nullptr, nullptr,
                                       0, 0, 1));
    r = server.BeginOnlineVersioning(&replica, client);
    // "-20321" in the expected text is the result -2032 followed by 1 for the null client.
    text += " refused=" + N(r) + N(client == nullptr);
    text += " left=" + N(server.FindOVClient(db, found));
    // The writer has to go before the next begin, which asks for the database exclusively and
    // would be refused again.
    table->Lock();
    table->Close(writerId, 2);
    table->Unlock();
    // The client holds the database and names itself.
    text += " begin=" + N(server.BeginOnlineVersioning(&replica, client));
    r = server.FindOVClient(db, found);
    text += " find=" + N(r) + N(found != nullptr && found == client);
    if (found == nullptr) return text;
    // The refused processes left the first slot free.
    text += " slot=" + N(server.SlotOf(found->GetPID()));
    text += std::string(" info=") + found->GetProcessInfo(nullptr) + "," + found->GetProcessInfo("terminatable") +
            "," + found->GetLogName();
    text += " named=" + N(std::string(found->GetProcessInfo("baseName")) == (dir / "db"));
    text += " stack=" + N(client->GetStackSize());
    // Four different numbers, so a value returned from the wrong place would change the "78910" of
    // the expected text.
    client->ReportProgress(7, 8, 9, 10);
    text += " values=" + N(found->GetValue1()) + N(found->GetValue2()) + N(found->GetValue3()) +
            N(found->GetValue4());
    // The versioning thread's shell works on the client's opening.
    std::unique_ptr<ZrServerAdminShell> shell(ZrRealServerAdminShell(nullptr, &server).CreateServerAdminShellWith(client));
    ZrClientDBEntry* entry = nullptr;
    ZrString dictionary;
    r = shell->OpenReplicaDB(db, nullptr, entry, 0, 0x204, dictionary);
    // The entry has the base of the versioning client itself, so the shell has been lent the
    // existing opening; a second one would collide with the client's exclusive one.
    text += " lent=" + N(r) + N(entry != nullptr && entry->base == found->GetBase());
    // The client has just the replica's database to lend; for another name the answer is -2008,
    // and the lending of the right one still works afterwards.
    text += " other=" + N(shell->OpenReplicaDB(missing, nullptr, entry, 0, 0x204, dictionary));
    text += " lent=" + N(shell->OpenReplicaDB(db, nullptr, entry, 0, 0x204, dictionary));
    ZrTransaction* transaction = nullptr;
    r = shell->RegisterReplicaTxn(transaction, entry, 0xC0000030);
    text += " txn=" + N(r) + N(transaction != nullptr);
    text += " release=" + N(shell->ReleaseReplicaTxn(transaction));
    // Stop turns a running command into an abort.
    r = found->Stop();
    // "stop=02" is the result 0 and the command 2: the running command was 1 in the replica and
    // has been replaced.
    text += " stop=" + N(r) + N(replica.GetVersioningCommand());
    // Given back, the client holds nothing; the next open is the shell's
    // own opening in the table.
    r = shell->CloseReplicaDB(entry);
    text += " back=" + N(r) + found->GetProcessInfo("baseName");
    r = shell->OpenReplicaDB(db, nullptr, entry, 0, 0x204, dictionary);
    text += " own=" + N(r) + N(entry != nullptr && entry->base != nullptr);
    r = shell->CloseReplicaDB(entry);
    text += " closed=" + N(r) + N(entry == nullptr);
    text += " none=" + N(shell->RegisterReplicaTxn(transaction, nullptr, 0xC0000030));
    // The end kills the process: the name is free again.
    text += " end=" + N(server.EndOnlineVersioning(db));
    text += " gone=" + N(server.FindOVClient(db, found));
    text += " endAgain=" + N(server.EndOnlineVersioning(db));
    // A client left running goes when the server kills its processes at
    // shutdown, its opening with it.
    text += " begin=" + N(server.BeginOnlineVersioning(&replica, client));
    server.KillAllProcesses();
    text += " shutdown=" + N(server.FindOVClient(db, found));
    ZrBaseOpenResult exclusive;
    int16_t exclusiveId = -1;
    table->Lock();
    // An exclusive opening is let in only when nothing else holds the database, so the 0 shows
    // that killing the process also closed what it had open.
    text += " free=" + N(table->Open(db, exclusiveId, exclusive, 0, 4, 0, nullptr, nullptr, nullptr, nullptr, 0, 0,
                                     1));
    table->Lock();
    table->Close(exclusiveId, 4);
    table->Unlock();
    return text;
  });
  const std::string head = out.substr(0, out.find('|'));
  EXPECT_EQ(head,
            "0 missing=11 left=-2002 writer=0 refused=-20321 left=-2002 begin=0 find=01 slot=0 "
            "info=OnlineVersioning,<N/A>,versioning log named=1 stack=3 values=78910 lent=01 other=-2008 lent=0 "
            "txn=01 release=0 stop=02 back=0<none> own=01 closed=01 none=-2008 end=0 gone=-2002 endAgain=-2002 "
            "begin=0 shutdown=-2002 free=0")
      << out;
}

namespace {

// A transaction that reports its open level as it is deleted.
std::atomic<int> deletedAtLevel{-1};
// deletedAtLevel is -1 as long as no such transaction has been deleted. A 0 says that it was ended
// before its deletion; a transaction deleted while begun would leave a higher level.
class ReportingTransaction : public ZrTransaction {
 public:
  ReportingTransaction() : ZrTransaction("internal", static_cast<ZrTransactionModelSpec*>(nullptr)) {}
  // The body of this destructor runs before that of the base class, so the level can still be
  // read.
  ~ReportingTransaction() override { deletedAtLevel = GetLevel(); }
};

// A begun transaction on the base, entered in the list: its id, 0 on
// failure.
uint32_t EnterBegun(ZrInternalClient& client) {
  ZrBase* base = client.GetBase();
  if (base == nullptr) return 0;
  auto* transaction = new ReportingTransaction;
  // Until the list has taken it, the transaction belongs to this function, which deletes it on
  // each failure. After a successful Insert the list is responsible, and the client's close is
  // expected to delete it.
  if (transaction->RegisterResource(base, nullptr, nullptr) < 0) {
    delete transaction;
    return 0;
  }
  {
    // Makes the transaction the current one for the Begin alone; the inner block restores the
    // earlier state before the transaction is entered in the list.
    ZrMadeCurrent current(transaction);
    transaction->Begin();
  }
  uint32_t id = 0;
  if (client.GetTransactionList()->Insert(transaction, id) < 0 || id == 0) delete transaction;
  return id;
}

// Whether the table lets an exclusive opening of the database in, that is,
// whether no other opening holds it.
int OpensExclusively(ZrDBMgr* table, const ZrString& db) {
  // A probe that changes nothing: if mode 4 is granted, the opening is closed at once and the
  // result, 0 or more, says that the database was free. A negative result means that somebody
  // holds it.
  ZrBaseOpenResult opened;
  int16_t id = -1;
  table->Lock();
  const int result = table->Open(db, id, opened, 0, 4, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 1);
  if (result >= 0) {
    table->Lock();
    table->Close(id, 4);
    table->Unlock();
  }
  return result;
}

}  // namespace

// An internal client's close aborts the transactions of its list and
// removes them before the opening goes; so does its destruction.
TEST(MainServer, AnInternalClientsCloseEndsTheTransactionsOfItsList) {
  std::string out = InServerProcess(kPlainServer, [](ZrMainServer& server, const TempDir& dir) {
    std::string text = N(MakeDatabase(dir.path()));
    const ZrString db((dir / "db").c_str());
    ZrDBMgr* table = server.DBMgr();
    server.SetVerbose(3, 0);
    // Aborting the transactions takes the base's writer lock: the close
    // holds it as a writer, with no reader to propagate (a message box).
    const int boxes = zrport::LastMessageBox().calls;
    {
      // Constructed directly and not through the server, so that its end is the end of this block
      // and the destructor can be tested without killing a process.
      ZrInternalClient client(&server, table, 90, ZR_PROCESS_EXTERNAL_BACKUP);
      text += " open=" + N(client.OpenDB(-1, db, 2, nullptr, 0));
      const auto* entry = static_cast<ZrClientDBEntry*>(client.GetClientDBEntry());
      const int16_t id = entry != nullptr ? entry->dbId : -1;
      // Its database by name or by the same physical file; a name that
      // differs in case is another file.
      const std::string upper = dir / "DB", dotted = dir.path() + "/./db";
      // "110": the name as opened and the spelling with "/./" both lead to the same file, while
      // the name in capitals is another file.
      text += " uses=" + N(client.UsesDatabase(db)) + N(client.UsesDatabase(ZrString(dotted.c_str()))) +
              N(client.UsesDatabase(ZrString(upper.c_str())));
      const bool entered = EnterBegun(client) != 0;
      text += " entered=" + N(entered) + N(client.GetTransactionList()->Count());
      // An id that is not the client's own is refused with -2031. The -1 behind it says that the
      // transaction has not been deleted, so the refused close has ended nothing.
      text += " foreign=" + N(client.CloseDB(static_cast<int16_t>(id + 1))) + N(deletedAtLevel.load());
      text += " held=" + N(OpensExclusively(table, db) < 0);
      text += " close=" + N(client.CloseDB(id));
      text += " deletedAt=" + N(deletedAtLevel.load());
      text += " left=" + N(client.GetTransactionList()->Count()) + N(client.GetClientDBEntry() == nullptr);
      text += " free=" + N(OpensExclusively(table, db));
      // Destroyed with an opening and a begun transaction.
      deletedAtLevel = -1;
      text += " again=" + N(client.OpenDB(-1, db, 2, nullptr, 0));
      text += N(EnterBegun(client) != 0);
    }
    // Read after the block, when the destructor has run: 0 again, so destruction ends the
    // transaction before deleting it, just as the explicit close does.
    text += " destroyed=" + N(deletedAtLevel.load());
    text += " free=" + N(OpensExclusively(table, db));
    // The difference to the count taken at the start, so that earlier calls do not matter; 0 means
    // that the close raised no message box.
    text += " boxes=" + N(zrport::LastMessageBox().calls - boxes);
    return text;
  });
  const std::string head = out.substr(0, out.find('|'));
  EXPECT_EQ(head, "0 open=0 uses=110 entered=11 foreign=-2031-1 held=1 close=0 deletedAt=0 left=01 free=0 again=01 "
                  "destroyed=0 free=0 boxes=0")
      << out;
  EXPECT_NE(out.find("(0 allset position freed) "), std::string::npos) << out;
}

// The status keys of the internal clients end their work: "endBackup" the
// external backup, "endOV" the online versioning; the base's name goes with
// the opening.
TEST(MainServer, InternalClientsEndTheirWorkThroughTheirProcessInfo) {
  std::string out = InServerProcess(kPlainServer, [](ZrMainServer& server, const TempDir& dir) {
    std::string text = N(MakeDatabase(dir.path()));
    const std::string path = dir / "db";
    const ZrString db(path.c_str());
    {
      ZrBase base;
      int enabled = base.Connect(ZrString("LOCAL"));
      if (enabled == 0) enabled = base.Open(db, ZR_MODE_RDWR, nullptr, 0);
      if (enabled == 0) enabled = base.EnableRecovery();
      base.Close();
      text += " recovery=" + N(enabled);
    }
    // A key may be answered with null, which a string cannot be built from; it is shown as "-",
    // the answer expected from the two keys that end the work.
    auto info = [](ZrProcess* process, const char* key) {
      const char* answer = process->GetProcessInfo(key);
      return answer == nullptr ? std::string("-") : std::string(answer);
    };
    // Another client reads the database: the backup's opening joins its
    // entry, which the table's status marks.
    ZrDBMgr* table = server.DBMgr();
    ZrBaseOpenResult reader;
    int16_t readerId = -1;
    table->Lock();
    // Opened for reading, which lets the backup join the same entry; the count of 2 below is this
    // reader and the backup.
    text += " reader=" + N(table->Open(db, readerId, reader, 0, ZR_MODE_RD, 0, nullptr, nullptr, nullptr, nullptr,
                                       0, 0, 1));
    ZrString directory, file;
    text += " begin=" + N(server.BeginExternalBackup(nullptr, db, directory, file));
    text += " joined=" + N(table->GetOpenCount(readerId));
    table->PrintStatus();
    ZrExternalBackupClient* backup = nullptr;
    text += " find=" + N(server.FindExternalBackupClient(nullptr, db, backup));
    if (backup == nullptr) return text;
    text += " named=" + N(info(backup, "baseName") == path);
    text += " end=" + info(backup, "endBackup");
    text += " running=" + N(server.IsExternalBackupRunning(nullptr, db));
    // "terminatable" now gives "<N/A>" instead of null, as nothing holds the process back any
    // more. A repeated "endBackup" is answered like the first and does no harm.
    text += " after=" + info(backup, "baseName") + "," + info(backup, "terminatable") + "," +
            info(backup, "endBackup");
    text += " kill=" + N(server.KillProcess(backup->GetPID()));
    // One opening is left, the reader's, so the backup gave up its own and no more than that.
    text += " left=" + N(table->GetOpenCount(readerId));
    // The reader has to be closed before the versioning begins, because the versioning client asks
    // for the database exclusively.
    table->Lock();
    table->Close(readerId, ZR_MODE_RD);
    table->Unlock();
    ReplicaDouble replica(db);
    ZrOVClient* client = nullptr;
    ZrOVClientImpl* versioning = nullptr;
    text += " ov=" + N(server.BeginOnlineVersioning(&replica, client));
    text += " found=" + N(server.FindOVClient(db, versioning));
    if (versioning == nullptr) return text;
    text += " named=" + N(info(versioning, "baseName") == path);
    text += " endOV=" + info(versioning, "endOV");
    text += " after=" + info(versioning, "baseName") + "," + info(versioning, "endOV");
    text += " kill=" + N(server.KillProcess(versioning->GetPID()));
    // With the versioning ended and its process killed, the database can be opened exclusively
    // again, so neither of them has kept an opening.
    text += " free=" + N(OpensExclusively(server.DBMgr(), db));
    return text;
  });
  const std::string head = out.substr(0, out.find('|'));
  EXPECT_EQ(head, "0 recovery=0 reader=0 begin=0 joined=2 find=0 named=1 end=- running=0 after=<none>,<N/A>,- "
                  "kill=0 left=1 ov=0 found=0 named=1 endOV=- after=<none>,- kill=0 free=0")
      << out;
  EXPECT_NE(out.find(" EXT_BACKUP"), std::string::npos) << out;
}
