// The administration right of the server's administration shell, over a
// running server on 127.0.0.1: a database with authorisation on holds a
// member of the administration group and an ordinary user, each of whom
// logs in through a client process of its own and sends the operations
// that disclose or change server state ("ServerInfo", "database
// information"). The member gets its answers; the ordinary user, and a
// connection without an open database, get -2310 with nothing done; the
// superuser service's connection passes.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "loginas.h"
#include "numberedextent.h"
#include "serverchild.h"
#include "zradmin.h"
#include "zradmop.h"
#include "zrallset.h"
#include "zrdbshell.h"
#include "zrencdesc.h"
#include "zrremoteshell.h"
#include "zrsadmcl.h"
#include "zrthread.h"
#include "zruser.h"

namespace {

std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? std::string(s.StrGet()) : std::string(); }

// The value of a key of a parameter set, "<none>" when missing.
std::string Value(ZrParameterSet& set, const char* key) {
  const ZrString* value = nullptr;
  if (set.Find(ZrString(key), value) != 0 || value == nullptr) return "<none>";
  return Text(*value);
}

// The stored group of a login name (one link), or null.
ZrGroup* FindGroup(ZrBase* base, const char* login) {
  NumberedExtent extent(base, ZR_CLASS_GROUP);
  ZrObject* object = nullptr;
  ZrGroup* found = nullptr;
  for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0 && found == nullptr;
       r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    auto* group = dynamic_cast<ZrGroup*>(object);
    if (group != nullptr && Text(group->GetLoginName()) == login) {
      group->Remember();
      found = group;
    }
    extent.Unget(object, nullptr, nullptr);
  }
  return found;
}

ZrIndividual* NewIndividual(ZrBase* base, const char* login, const char* password) {
  ZrString name(login), pw(password), real("");
  auto* user = new ZrIndividual(name, 0, pw, real);
  user->Assign(base, nullptr);
  return user;
}

// The server's databases, made before it starts: "db" with authorisation
// on (administrator password "secret"), "anna" in the administration group
// and "bert" in the default group only.
std::string MakeUsers(const TempDir& dir) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "make.cfg") << "";
    setenv("ZRINIFILE", (dir / "make.cfg").c_str(), 1);
    if (InitZARN(ZrNoTransactionBehavior, "make", 0) < 0) return std::string("<no runtime>");
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    std::string text = "make=" + N(MakeDatabase(dir.path()));
    {
      ZrClassDict dict;
      ZrBase db;
      int r = dict.Connect(ZrString("LOCAL"));
      if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 4, nullptr, 0);
      if (r == 0) r = db.Connect(ZrString("LOCAL"));
      if (r == 0) r = db.Open(ZrString((dir / "db").c_str()), 2, &dict, 0);
      text += " open=" + N(r);
      text += " enable=" + N(db.EnableAuthorization(ZrString("secret"), 1, 0, 0));
      ZrGroup* administrators = FindGroup(&db, "KELVOSUTEAMS");
      ZrIndividual* anna = NewIndividual(&db, "anna", "pw-anna");
      ZrIndividual* bert = NewIndividual(&db, "bert", "pw-bert");
      text += " group=" + N(administrators != nullptr ? anna->AddToGroup(administrators) : -1);
      if (administrators != nullptr) text += " " + N(administrators->Store(FLAT, nullptr, nullptr));
      text += " " + N(anna->Store(FLAT, nullptr, nullptr)) + " " + N(bert->Store(FLAT, nullptr, nullptr));
      anna->Forget(nullptr, nullptr);
      bert->Forget(nullptr, nullptr);
      if (administrators != nullptr) administrators->Forget(nullptr, nullptr);
      db.Close();
      dict.Close();
    }
    DeinitZARN();
    // The server finds the databases made.
    std::ofstream(dir / "made") << "";
    return text;
  });
}

// The server-state operations through one shell: the server description,
// the writer-lock test (whose loop leaves "loopCount"), the database
// information of "db".
std::string ServerState(ZrDatabaseShell* shell, const TempDir& dir) {
  // Each result before its values are read.
  ZrShellServerInfoOperation description(ZrString("server-description"));
  std::string text = "describe=" + N(shell->ExecuteOperation(&description));
  text += ":" + Value(description.GetParameters(), "numberOfLogicalProcessors");
  ZrShellServerInfoOperation writer(ZrString("test-writer"));
  writer.GetParameters().Set(ZrString("duration"), ZrString("1"));
  text += " writer=" + N(shell->ExecuteOperation(&writer));
  text += ":" + N(Value(writer.GetParameters(), "loopCount") != "<none>");
  ZrEncryptionDesc none;
  ZrShellGetDBInfoOperation information(ZrString((dir / "db").c_str()), &none);
  text += " info=" + N(shell->ExecuteOperation(&information));
  text += ":" + N(information.path_.Len() > 0);
  return text;
}

// A client process that opens "db" on the server as the user, or with no
// login answered when `user` is null, and with `state` sends the
// server-state operations on the database's connection; without it tells
// the base's state and the codes the login was asked with. An open after a
// good login answers the server's login mark, 2308.
std::string AsUser(const TempDir& dir, const std::string& port, const char* user, const char* password,
                   bool state = true) {
  return AsClient(dir, "", [&] {
    std::optional<LoginAs> login;
    if (user != nullptr) login.emplace(user, password);
    const ZrString server(("127.0.0.1:" + port).c_str());
    ZrClassDict dict;
    ZrBase db;
    int r = dict.Connect(server);
    if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 0);
    if (r == 0) r = db.Connect(server);
    if (r == 0) r = db.Open(ZrString((dir / "db").c_str()), 2, &dict, 0);
    std::string text = "open=" + N(r);
    ZrAdmin* admin = r >= 0 ? db.GetAdmin() : nullptr;
    ZrDatabaseShell* shell = admin != nullptr ? admin->GetDatabaseShell() : nullptr;
    if (state && shell != nullptr) text += " " + ServerState(shell, dir);
    if (!state) {
      text += " state=" + N(db.GetState()) + " asked=";
      if (login)
        for (int code : login->codes) text += N(code) + ";";
    }
    if (db.GetState() == ZrBaseOpened) db.Close();
    if (dict.GetState() == ZrBaseOpened) dict.Close();
    return text;
  });
}

// A client process connected to the service without opening a database:
// an ordinary connection, or with `superuser` one to the superuser
// service, which the administration client makes.
std::string WithoutDatabase(const TempDir& dir, const std::string& port, bool superuser) {
  return AsClient(dir, "", [&] {
    ZrServerAdminClient administration;
    ZrBase plain;
    int r = superuser ? administration.Connect(ZrString("127.0.0.1"), ZrString(port.c_str()), ZrString("tcp"))
                      : plain.Connect(ZrString(("127.0.0.1:" + port).c_str()));
    std::string text = "connect=" + N(r);
    ZrBase& base = superuser ? administration.GetBase() : plain;
    ZrRemoteDatabaseShell shell(base.GetBaseConnection());
    text += " " + ServerState(&shell, dir);
    if (superuser) administration.Disconnect();
    return text;
  });
}

}  // namespace

TEST(ServerAdministrationRight, TheServerStateOperationsNeedTheAdministrationGroupOrTheSuperuser) {
  TempDir dir;
  ASSERT_EQ(MakeUsers(dir), "make=0 open=0 enable=0 group=0 0 0 0");
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  // The admitted ones read the processor count of this machine, run the
  // loop and find the database's path. The information of the database
  // carries the code of its opening: 0 for the member, who holds it open,
  // 2308 (a login is required) for the superuser, whose reading opens it.
  const std::string answered =
      "describe=0:" + N(ZrGetNumberOfLogicalProcessors()) + " writer=0:1 info=";
  const std::string refused = "describe=-2310:<none> writer=-2310:0 info=-2310:0";
  struct Case {
    std::string who;
    std::string out;
    std::string expected;
  } cases[] = {
      {"member", AsUser(dir, server.port, "anna", "pw-anna"), "open=2308 " + answered + "0:1"},
      {"ordinary user", AsUser(dir, server.port, "bert", "pw-bert"), "open=2308 " + refused},
      {"no database", WithoutDatabase(dir, server.port, false), "connect=0 " + refused},
      {"superuser", WithoutDatabase(dir, server.port, true), "connect=0 " + answered + "2308:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, c.expected) << c.who;
  EXPECT_EQ(server.Stop(), 0);
  if (HasFailure()) std::cout << server.Console();
}

// A client opens a served database with users only for a login its
// callback gives: without one, with a wrong password or an unknown name
// the open fails with -2309 and leaves the base connected; the right one
// opens with the server's login mark, 2308 (the rights it brings are the
// test above's).
TEST(ServedDatabaseLogin, AClientOpensADatabaseWithUsersOnlyForTheRightLogin) {
  TempDir dir;
  ASSERT_EQ(MakeUsers(dir), "make=0 open=0 enable=0 group=0 0 0 0");
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  struct Case {
    const char* user;
    const char* password;
    std::string expected;
  } cases[] = {
      {nullptr, nullptr, "open=-2309 state=1 asked="},
      {"anna", "wrong", "open=-2309 state=1 asked=0;-2301;"},
      {"nobody", "pw-anna", "open=-2309 state=1 asked=0;-2307;"},
      {"anna", "pw-anna", "open=2308 state=2 asked=0;"},
      {"bert", "pw-bert", "open=2308 state=2 asked=0;"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AsUser(dir, server.port, c.user, c.password, false), c.expected) << (c.user != nullptr ? c.user : "none");
  EXPECT_EQ(server.Stop(), 0);
  if (HasFailure()) std::cout << server.Console();
}
