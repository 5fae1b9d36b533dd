// User authorization switched on for a database opened through a main
// server in another process, under each transaction behaviour of the
// application: the objects made, the administrator's login on the server,
// and what a later local open of the database, which logs in, holds and
// admits.
#include <gtest/gtest.h>

#include <string>

#include "loginas.h"
#include "noderoad.h"
#include "numberedextent.h"
#include "serverchild.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrtransaction.h"
#include "zruser.h"

namespace {

std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? std::string(s.StrGet()) : std::string(); }

// "name:id" of every stored user of a class, in extent order.
std::string Users(ZrBase* base, unsigned short number) {
  std::string text;
  NumberedExtent extent(base, number);
  ZrObject* object = nullptr;
  for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
       r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    if (auto* user = dynamic_cast<ZrUser*>(object))
      text += (text.empty() ? "" : " ") + Text(user->GetLoginName()) + ":" + N(user->GetUserId());
    extent.Unget(object, nullptr, nullptr);
  }
  return text;
}

int LogIn(ZrAdmin* admin, const char* login, const char* password) {
  ZrString name(login), pw(password);
  return admin->LogIn(name, pw, nullptr);
}

}  // namespace

// Without a behaviour the base runs its own transactions; under 1 and 2 the
// current transaction carries the objects, at level 0 (each store commits
// on its own) or inside an open level that the application then commits
// or aborts. Inside the level the server has not stored the administrator
// yet when it is logged in.
TEST(ServedUsers, EnablingThroughAServerWorksUnderEveryTransactionBehaviour) {
  enum Level { kOwn, kLevelZero, kCommitted, kAborted };
  const std::string stored = "KELVOSUTEAMS:-2 ZrDefault:1 | KELVOSU:-1 | login 0";
  struct Case {
    ZrTransactionBehavior behaviour;
    Level level;
    std::string expected;
  } cases[] = {
      {ZrNoTransactionBehavior, kOwn, "enable 0 enabled 1 | " + stored},
      {ZrSingleTransaction, kLevelZero, "txn 0 enable 0 enabled 1 | " + stored},
      {ZrSingleTransaction, kCommitted, "txn 1 enable 0 end 0 enabled 1 | " + stored},
      {ZrSingleTransaction, kAborted, "txn 1 enable 0 end 0 enabled 0 |  |  | login -2307"},
      {ZrMultipleTransactions, kLevelZero, "txn 0 enable 0 enabled 1 | " + stored},
      {ZrMultipleTransactions, kCommitted, "txn 1 enable 0 end 0 enabled 1 | " + stored},
      {ZrMultipleTransactions, kAborted, "txn 1 enable 0 end 0 enabled 0 |  |  | login -2307"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ServerChild server(dir, kPlainServer);
    ASSERT_TRUE(server.Ready()) << server.Console();
    const std::string config = "[servers\\127.0.0.1]\nservice = " + server.port + "\n";
    std::string out = bucketdb::AsConfiguredApplication(dir, "client", c.behaviour, config, [&] {
      const ZrString host("127.0.0.1");
      ZrClassDict dict;
      ZrBase base;
      int r = dict.Connect(host);
      if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 0);
      if (r == 0) r = base.Connect(host);
      if (r == 0) r = base.Open(ZrString((dir / "db").c_str()), 2, &dict, 0);
      if (r != 0) return "open " + N(r);
      std::string text;
      ZrTransaction t;
      ZrTransaction* previous = nullptr;
      if (c.level != kOwn) {
        r = t.RegisterResource(&base, nullptr, nullptr);
        // Begin answers the new level.
        if (r == 0 && c.level != kLevelZero) r = t.Begin();
        previous = base.SetCurrentTransaction(&t);
        text += "txn " + N(r) + " ";
      }
      text += "enable " + N(base.EnableAuthorization(ZrString("pw"), 1, 1, 1));
      if (c.level == kCommitted) text += " end " + N(t.Commit());
      if (c.level == kAborted) text += " end " + N(t.Abort());
      text += " enabled " + N(base.AuthorizationEnabled());
      if (c.level != kOwn) base.SetCurrentTransaction(previous);
      base.Close();
      dict.Close();
      return text;
    });
    server.Stop();
    out += " | " + bucketdb::AsApplication(dir, "client", ZrSingleTransaction, [&] {
      // A database with users asks the open for a login.
      LoginAs login("KELVOSU", "pw");
      ZrClassDict dict;
      ZrBase base;
      int r = dict.Connect(ZrString("LOCAL"));
      if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 4, nullptr, 0);
      if (r == 0) r = base.Connect(ZrString("LOCAL"));
      if (r == 0) r = base.Open(ZrString((dir / "db").c_str()), 2, &dict, 0);
      if (r != 0) return "reopen " + N(r);
      std::string text = Users(&base, ZR_CLASS_GROUP) + " | " + Users(&base, ZR_CLASS_INDIVIDUAL);
      text += " | login " + N(LogIn(base.GetAdmin(), "KELVOSU", "pw"));
      base.Close();
      dict.Close();
      return text;
    });
    EXPECT_EQ(out, c.expected) << "behaviour " << c.behaviour << " level " << c.level << "\n" << server.Console();
  }
}
