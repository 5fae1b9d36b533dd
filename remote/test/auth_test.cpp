// Tests of native authentication against an account file of the test's own
// (ZRAUTHFILE, 0600): the three-message exchange in two rounds, wrong
// passwords with and without a "Guest" account, a file of the wrong mode,
// the process's own user, bad token lengths and foreign handles, loading,
// and the debug dump, which must carry neither password nor key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "testconfig.h"
#include "port/zrsecport.h"
#include "zrauth.h"
#include "zrcommserver.h"
#include "zrport.h"
#include "zrpwhash.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

std::string N(long value) { return std::to_string(value); }

// An account file of lines "name password" stored in the password form.
struct Accounts {
  Accounts(std::initializer_list<std::pair<std::string, std::string>> lines, mode_t mode = 0600) {
    path = dir / "accounts";
    std::ofstream file(path);
    for (const auto& line : lines) {
      const std::string stored = ZrPasswordStore::Make(line.second);
      file << line.first << " " << stored << "\n";
      storedKeys.push_back(stored.substr(stored.rfind('$') + 1));
    }
    file.close();
    chmod(path.c_str(), mode);
    setenv("ZRAUTHFILE", path.c_str(), 1);
  }
  ~Accounts() { unsetenv("ZRAUTHFILE"); }
  TempDir dir;
  std::string path;
  std::vector<std::string> storedKeys;
};

struct Exchange {
  ZrTypeMgr types{5};
  ZrBlob blob{static_cast<long>(0)};
  int requests = 0;
  int32_t clientDone = 0;
  int32_t serverDone = 0;
  std::string wire;  // every blob that went either way

  // Runs client and server steps until the server is done; the return code
  // of the last server step (or a failing client step's).
  int Run(const ZrString* user, const ZrString* password) {
    for (int round = 0; round < 4; ++round) {
      int result = ZrAuth::ClientStep(&types, user, password, nullptr, blob, clientDone);
      if (result != 0) return result;
      ++requests;
      wire.append(blob.Seek(0, blob.Length()), static_cast<size_t>(blob.Length()));
      result = ServerStep();
      if (result != 0 || serverDone != 0) return result;
    }
    return -1;
  }
  int ServerStep() {
    int result = ZrAuth::ServerStep(&types, blob, serverDone);
    wire.append(blob.Seek(0, blob.Length()), static_cast<size_t>(blob.Length()));
    return result;
  }
};

int Login(const char* user, const char* password) {
  ZrString name(user), secret(password);
  Exchange exchange;
  return exchange.Run(&name, &secret);
}

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ZrAuth::Attach(), 2308); }
  void TearDown() override { ZrAuth::Detach(); }
};

}  // namespace

// These two run in a fresh process of their own, which has not loaded the
// interface or read the debug switch yet (both are taken once per process).
TEST(Auth, LoadingAttachAndStepsWithoutALoadedInterface) {
  IN_OWN_PROCESS();
  std::string out = InChild([] {
    ZrTypeMgr types(5);
    ZrBlob blob(static_cast<long>(0));
    int32_t done = 0;
    int result = ZrAuth::ClientStep(&types, nullptr, nullptr, nullptr, blob, done);
    std::string text = N(result) + " " + N(done);
    done = 0;
    result = ZrAuth::ServerStep(&types, blob, done);
    text += " " + N(result) + " " + N(done);
    text += " " + N(ZrAuth::GuestLogon());
    ZrSecPortFailLoad(1);
    text += " | " + N(ZrAuth::Attach());
    text += " " + N(ZrAuth::Get() != nullptr);
    ZrSecPortFailLoad(0);
    text += " | " + N(ZrAuth::Attach());
    text += " ";
    text += N(ZrAuth::Attach());
    text += " refs " + N(ZrAuth::Get()->GetReferences()) + " max " + N(ZrAuth::Get()->GetMaxToken());
    return text;
  });
  EXPECT_EQ(out, "-2304 1 -2304 1 -2304 | -2304 0 | 2308 2308 refs 2 max 512");
}

TEST(Auth, TheDebugDumpWritesFieldsAndTokenLengthsOnly) {
  IN_OWN_PROCESS();
  std::string out = InChild([] {
    TestConfig config;
    config.Set("debug", "nativeAuthentication", "1");
    PublishedConfig published(&config);
    std::string captured;
    zrport::SetDebugSink([](const char* text, void* context) { *static_cast<std::string*>(context) += text; },
                         &captured);
    Accounts accounts({{"alice", "secret"}});
    ZrAuth::Attach();
    int result = Login("alice", "secret");
    zrport::SetDebugSink(nullptr, nullptr);
    std::string text = N(result);
    for (const char* piece : {"Get2\n", "Check1\n", "Get1\n", "Check2\n", "AuthBlob version: 0x1\n",
                              "ClientNewConversation: 0x0\n", "TokenBuffer : 6\n", "TokenBuffer : 53\n"})
      text += captured.find(piece) != std::string::npos ? " +" : " -";
    text += captured.find("secret") == std::string::npos ? " clean" : " leaked";
    text += captured.find(accounts.storedKeys[0]) == std::string::npos ? " clean" : " leaked";
    return text;
  });
  EXPECT_EQ(out, "0 + + + + + + + + clean clean");
}

TEST_F(AuthTest, TheExchangeTakesTwoRequestsAndEndsDoneWithZero) {
  Accounts accounts({{"alice", "secret"}});
  ZrString user("alice"), password("secret");
  Exchange exchange;
  EXPECT_EQ(exchange.Run(&user, &password), 0);
  EXPECT_EQ(exchange.requests, 2);
  EXPECT_EQ(exchange.clientDone, 1);
  EXPECT_EQ(exchange.serverDone, 1);
  // Neither the password nor the stored key went over the wire.
  EXPECT_EQ(exchange.wire.find("secret"), std::string::npos);
  EXPECT_EQ(exchange.wire.find(accounts.storedKeys[0]), std::string::npos);
}

TEST_F(AuthTest, WrongPasswordsUnknownNamesAndTheGuestFallback) {
  struct Case {
    bool guest;
    const char* user;
    const char* password;
    int login;
    int guestLogon;
  } cases[] = {
      {false, "alice", "wrong", -2309, -2309},
      {false, "bob", "secret", -2309, -2309},
      {true, "alice", "wrong", -2309, 0},
      {true, "alice", "secret", 0, 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Accounts> accounts;
    if (c.guest)
      accounts.reset(new Accounts({{"alice", "secret"}, {"Guest", ""}}));
    else
      accounts.reset(new Accounts({{"alice", "secret"}}));
    EXPECT_EQ(Login(c.user, c.password), c.login) << c.user << " " << c.password;
    EXPECT_EQ(ZrAuth::GuestLogon(), c.guestLogon);
  }
}

TEST_F(AuthTest, AnAccountFileOfAnotherModeGivesNoAccount) {
  for (mode_t mode : {0644, 0640, 0400}) {
    Accounts accounts({{"alice", "secret"}, {"Guest", ""}}, mode);
    EXPECT_EQ(Login("alice", "secret"), -2309) << mode;
    EXPECT_EQ(ZrAuth::GuestLogon(), -2309) << mode;
  }
  unsetenv("ZRAUTHFILE");
  EXPECT_EQ(Login("alice", "secret"), -2309);
}

TEST_F(AuthTest, WithoutIdentityTheProcessUserProvesItsStoredKey) {
  struct passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  {
    Accounts accounts({{entry->pw_name, "whatever"}});
    Exchange exchange;
    EXPECT_EQ(exchange.Run(nullptr, nullptr), 0);
    EXPECT_EQ(exchange.requests, 2);
  }
  Accounts others({{"somebody-else", "x"}});
  Exchange exchange;
  EXPECT_EQ(exchange.Run(nullptr, nullptr), -2309);
  EXPECT_EQ(exchange.requests, 0);
}

TEST_F(AuthTest, BadBlobsAndForeignHandlesFailTheStep) {
  Accounts accounts({{"alice", "secret"}});
  ZrString user("alice"), password("secret");
  // Each case edits the blob that the client's first step made, before
  // the server's step; the server then fails with -2309.
  struct Case {
    const char* field;
    int32_t value;
    int32_t cut;  // bytes the blob keeps; 0 keeps them all
  } cases[] = {
      {"TokenLength", 513, 0},
      {"TokenLength", -1, 0},
      {"TokenLength", 10, 70},
      {nullptr, 0, 67},
  };
  for (const Case& c : cases) {
    Exchange exchange;
    ASSERT_EQ(ZrAuth::ClientStep(&exchange.types, &user, &password, nullptr, exchange.blob, exchange.clientDone), 0);
    if (c.field != nullptr) ZrAuthBlob::Put(&exchange.types, exchange.blob, c.field, c.value);
    if (c.cut != 0) exchange.blob.Cut(c.cut, exchange.blob.Length() - c.cut);
    EXPECT_EQ(exchange.ServerStep(), -2309) << (c.field ? c.field : "short") << " " << c.value;
  }
  // A server handle the server did not issue, or issued for another
  // connection, fails the server's second step.
  for (int variant = 0; variant < 2; ++variant) {
    Exchange exchange;
    ASSERT_EQ(ZrAuth::ClientStep(&exchange.types, &user, &password, nullptr, exchange.blob, exchange.clientDone), 0);
    ASSERT_EQ(exchange.ServerStep(), 0);
    ASSERT_EQ(ZrAuth::ClientStep(&exchange.types, &user, &password, nullptr, exchange.blob, exchange.clientDone), 0);
    int result;
    if (variant == 0) {
      ZrAuthBlob::Put(&exchange.types, exchange.blob, "ServerContextHandleLow", 0x7ffffff0);
      result = exchange.ServerStep();
    } else {
      ZrGetCurrentProcess() = reinterpret_cast<ZrProcess*>(&exchange);
      result = exchange.ServerStep();
      ZrGetCurrentProcess() = nullptr;
    }
    EXPECT_EQ(result, -2309) << variant;
  }
  // The client's own handles are checked as well.
  Exchange exchange;
  ASSERT_EQ(ZrAuth::ClientStep(&exchange.types, &user, &password, nullptr, exchange.blob, exchange.clientDone), 0);
  ASSERT_EQ(exchange.ServerStep(), 0);
  ZrAuthBlob::Put(&exchange.types, exchange.blob, "ClientCredentialHandleLow", 0x7ffffff1);
  EXPECT_EQ(ZrAuth::ClientStep(&exchange.types, &user, &password, nullptr, exchange.blob, exchange.clientDone),
            -2309);
}


// The server continues a conversation only with the handles of its latest
// step on the connection: a new conversation ends an unfinished one, and
// a connection that ends takes its handles along, also from a later
// connection at the same place.
TEST_F(AuthTest, OnlyTheLatestConversationOfAConnectionContinues) {
  Accounts accounts({{"alice", "secret"}});
  ZrString user("alice"), password("secret");
  auto started = [&](Exchange& exchange) {
    return ZrAuth::ClientStep(&exchange.types, &user, &password, nullptr, exchange.blob, exchange.clientDone) == 0 &&
           exchange.ServerStep() == 0 &&
           ZrAuth::ClientStep(&exchange.types, &user, &password, nullptr, exchange.blob, exchange.clientDone) == 0;
  };
  {
    Exchange first, second;
    ASSERT_TRUE(started(first));
    ASSERT_TRUE(started(second));
    EXPECT_EQ(first.ServerStep(), -2309);
    EXPECT_EQ(second.ServerStep(), 0);
    EXPECT_EQ(second.serverDone, 1);
  }
  int place = 0;
  ZrGetCurrentProcess() = reinterpret_cast<ZrProcess*>(&place);
  Exchange ended;
  const bool begun = started(ended);
  ZrSecPortEndConnection(&place);
  const int result = ended.ServerStep();
  ZrGetCurrentProcess() = nullptr;
  ASSERT_TRUE(begun);
  EXPECT_EQ(result, -2309);
}
