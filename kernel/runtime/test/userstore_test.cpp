// Users, groups and rights stored in a real database in a temporary
// directory, each case in a child process with the runtime started: the
// objects authorization creates reloaded by a new base, the store and
// delete rules with their codes, the login with right and wrong passwords
// (and the older stored form rewritten once), and the storage path refusing
// a user without the class right and admitting one with it, a later login
// in the same open base replacing the rights the buckets cached, and the
// shell's class-write and administration checks of requests.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loginas.h"
#include "numberedextent.h"
#include "runtimechild.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrallset.h"
#include "zrbase.h"
#include "zrbasicarray.h"
#include "zrbasiclist.h"
#include "zrbuckl.h"
#include "zrclassdict.h"
#include "zrconsole.h"
#include "zrdbshell.h"
#include "zrgenquery.h"
#include "zrmember.h"
#include "zrmempool.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrpwhash.h"
#include "zrqformat.h"
#include "zrquery.h"
#include "zrrefer.h"
#include "zrrights.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"
#include "zruser.h"

namespace {

std::string N(long value) { return std::to_string(value); }
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? std::string(s.StrGet()) : std::string(); }

// A dictionary with the kernel's internal classes and a database on it,
// opened read and write (or read-only). A database that holds users asks
// for a login when it opens: the user and password given answer it.
struct Database {
  Database(const std::string& dir, bool create, unsigned short mode = 2, const char* user = nullptr,
           const char* password = nullptr) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str()), name((dir + "/db").c_str());
    result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = create ? dict.Create(dictName, 4, 0, nullptr) : dict.Open(dictName, 4, nullptr, 0);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    if (result == 0 && create) result = base.Create(name, ZrString(""), &dict, nullptr);
    if (result == 0 && create) result = base.Close();
    if (result == 0) {
      std::optional<LoginAs> login;
      if (user != nullptr) login.emplace(user, password);
      result = base.Open(name, mode, &dict, 0);
      if (login) asked = login->codes;
    }
  }
  // The code of the refused login attempt, when the open asked again.
  int Refused() const { return asked.size() > 1 ? asked[1] : 0; }
  ~Database() {
    if (base.GetState() == ZrBaseOpened) base.Close();
    if (dict.GetState() == ZrBaseOpened) dict.Close();
  }
  ZrAdmin* Admin() { return base.GetAdmin(); }
  ZrClassDict dict;
  ZrBase base;
  int result = 0;
  // The codes the login callback was asked with.
  std::vector<int> asked;
};

// "name:id" of every stored user of a class, in extent order, with the
// names of its groups in brackets.
std::string Users(ZrBase* base, unsigned short number) {
  std::string text;
  NumberedExtent extent(base, number);
  ZrObject* object = nullptr;
  for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
       r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    auto* user = dynamic_cast<ZrUser*>(object);
    if (user != nullptr) {
      if (!text.empty()) text += " ";
      text += Text(user->GetLoginName()) + ":" + N(user->GetUserId()) + "[";
      ZrObject* group = nullptr;
      for (long i = 0; user->MemberOf().baseGet(&group, i, ZrSTART, nullptr, nullptr) == 0; ++i) {
        text += (i > 0 ? "," : "") + Text(static_cast<ZrUser*>(group)->GetLoginName());
        user->MemberOf().Unget(group, nullptr, nullptr);
      }
      text += "]";
      if (auto* group = dynamic_cast<ZrGroup*>(user)) text += N(group->Members().GetNum());
    }
    extent.Unget(object, nullptr, nullptr);
  }
  return text;
}

// A stored user found by login name (one link), or null.
template <typename Class>
Class* Find(ZrBase* base, unsigned short number, const char* login) {
  NumberedExtent extent(base, number);
  ZrObject* object = nullptr;
  Class* found = nullptr;
  for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0 && found == nullptr;
       r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    auto* user = dynamic_cast<Class*>(object);
    if (user != nullptr && Text(user->GetLoginName()) == login) {
      user->Remember();
      found = user;
    }
    extent.Unget(object, nullptr, nullptr);
  }
  return found;
}

ZrIndividual* NewIndividual(ZrBase* base, const char* login, const char* password, short id = 0) {
  ZrString name(login), pw(password), real("");
  auto* user = new ZrIndividual(name, id, pw, real);
  user->Assign(base, nullptr);
  return user;
}

ZrGroup* NewGroup(ZrBase* base, const char* login, short id = 0) {
  ZrString name(login), real("");
  auto* group = new ZrGroup(name, id, real);
  group->Assign(base, nullptr);
  return group;
}

int LogIn(ZrAdmin* admin, const char* login, const char* password) {
  ZrString name(login), pw(password);
  return admin->LogIn(name, pw, nullptr);
}

}  // namespace

TEST(StoredUsers, AuthorizationObjectsAreStoredAndReloadedByANewBase) {
  std::string out = InRuntime([](const std::string& dir) {
    std::string text;
    {
      Database db(dir, true);
      text += "open " + N(db.result);
      text += " enable " + N(db.base.EnableAuthorization(ZrString("secret"), 1, 0, 0));
      text += " again " + N(db.base.EnableAuthorization(ZrString("secret"), 1, 0, 0));
    }
    Database db(dir, false, 2, "KELVOSU", "secret");
    text += " | reopen " + N(db.result) + " enabled " + N(db.base.AuthorizationEnabled());
    // The reopened database knows it is switched on.
    text += " again " + N(db.base.EnableAuthorization(ZrString("other"), 1, 0, 0));
    text += " | " + Users(&db.base, ZR_CLASS_INDIVIDUAL) + " | " + Users(&db.base, ZR_CLASS_GROUP);
    ZrIndividual* admin = Find<ZrIndividual>(&db.base, ZR_CLASS_INDIVIDUAL, "KELVOSU");
    if (admin != nullptr) {
      const std::string stored = Text(admin->GetStoredPassword());
      ZrString pw("secret");
      text += " | new form " + N(stored.rfind("!pbkdf2-sha256$", 0) == 0) + " clear " +
              N(stored.find("secret") != std::string::npos) + " transform " +
              N(stored.find(Text(ZrAdmin::Crypt(pw))) != std::string::npos) + " is " + N(admin->IsPassword(pw));
      admin->Forget(nullptr, nullptr);
    }
    return text;
  });
  EXPECT_EQ(out, "open 0 enable 0 again -2305 | reopen 0 enabled 1 again -2305 | KELVOSU:-1[KELVOSUTEAMS] | "
                 "KELVOSUTEAMS:-2[]1 ZrDefault:1[]0 | new form 1 clear 0 transform 0 is 1");
}

// The first object of a class's extent: the code of the load.
int LoadFirst(ZrBase* base, unsigned short number) {
  NumberedExtent extent(base, number);
  ZrObject* object = nullptr;
  const int result = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  if (object != nullptr) extent.Unget(object, nullptr, nullptr);
  return result;
}

TEST(StoredUsers, StoreRulesAndTheirCodes) {
  std::string out = InRuntime([](const std::string& dir) {
    std::string text;
    {
      // Without authorization only the administrator's ids are taken.
      Database db(dir, true);
      ZrIndividual* early = NewIndividual(&db.base, "early", "pw");
      text += "off " + N(early->Store(FLAT, nullptr, nullptr));
      early->Forget(nullptr, nullptr);
      text += " enable " + N(db.base.EnableAuthorization(ZrString("secret"), 1, 1, 1));
      ZrIndividual* anna = NewIndividual(&db.base, "anna", "pw");
      text += " | anna " + N(anna->Store(FLAT, nullptr, nullptr));
      text += " id " + N(anna->GetUserId());
      ZrIndividual* twin = NewIndividual(&db.base, "anna", "pw2");
      text += " twin " + N(twin->Store(FLAT, nullptr, nullptr));
      text += " id " + N(twin->GetUserId());
      ZrIndividual* taken = NewIndividual(&db.base, "other", "pw", anna->GetUserId());
      text += " taken id " + N(taken->Store(FLAT, nullptr, nullptr));
      ZrString none("");
      ZrString login("nopw"), real("");
      auto* nopw = new ZrIndividual(login, 0, none, real);
      nopw->Assign(&db.base, nullptr);
      text += " no password " + N(nopw->Store(FLAT, nullptr, nullptr));
      // Membership on both sides.
      ZrGroup* g1 = NewGroup(&db.base, "g1");
      ZrGroup* g2 = NewGroup(&db.base, "g2");
      ZrGroup* g3 = NewGroup(&db.base, "g3");
      text += " | add " + N(anna->AddToGroup(g1));
      text += " " + N(anna->AddToGroup(g1));
      text += " members " + N(g1->Members().GetNum());
      text += " member " + N(g1->AddMember(anna));
      text += " " + N(anna->AddToGroup(g2));
      text += " " + N(anna->AddToGroup(g3));
      for (ZrObject* object : {static_cast<ZrObject*>(g1), static_cast<ZrObject*>(g2),
                               static_cast<ZrObject*>(g3), static_cast<ZrObject*>(anna)})
        text += " " + N(object->Store(FLAT, nullptr, nullptr));
      for (ZrObject* object : {static_cast<ZrObject*>(twin), static_cast<ZrObject*>(taken),
                               static_cast<ZrObject*>(nopw), static_cast<ZrObject*>(g1),
                               static_cast<ZrObject*>(g2), static_cast<ZrObject*>(g3),
                               static_cast<ZrObject*>(anna)})
        object->Forget(nullptr, nullptr);
    }
    {
      Database db(dir, false, 2, "KELVOSU", "secret");
      text += " | " + N(db.result);
      text += " " + Users(&db.base, ZR_CLASS_INDIVIDUAL);
      text += " | " + Users(&db.base, ZR_CLASS_GROUP);
      // A user of three groups leaves all three when deleted.
      ZrIndividual* anna = Find<ZrIndividual>(&db.base, ZR_CLASS_INDIVIDUAL, "anna");
      text += " | delete " + N(anna != nullptr ? anna->Delete(FLAT, nullptr, nullptr) : -1);
      if (anna != nullptr) anna->Forget(nullptr, nullptr);
    }
    {
      Database db(dir, false, 2, "KELVOSU", "secret");
      text += " | " + N(db.result);
      text += " " + Users(&db.base, ZR_CLASS_INDIVIDUAL);
      text += " | " + Users(&db.base, ZR_CLASS_GROUP);
      // The last individual takes every group with it.
      ZrIndividual* last = Find<ZrIndividual>(&db.base, ZR_CLASS_INDIVIDUAL, "KELVOSU");
      text += " | last " + N(last != nullptr ? last->Delete(FLAT, nullptr, nullptr) : -1);
      if (last != nullptr) last->Forget(nullptr, nullptr);
    }
    Database db(dir, false);
    text += " | " + Users(&db.base, ZR_CLASS_INDIVIDUAL);
    text += " | " + Users(&db.base, ZR_CLASS_GROUP) + " |";
    return text;
  });
  // The refused individuals left the default group again (it holds anna
  // only); anna's delete took her out of all four groups.
  EXPECT_EQ(out,
            "off -2304 enable 0 | anna 0 id 2 twin -2302 id 0 taken id -2302 no password -2306"
            " | add 0 0 members 1 member -2303 0 0 0 0 0 0"
            " | 0 KELVOSU:-1[KELVOSUTEAMS] anna:2[ZrDefault,g1,g2,g3]"
            " | KELVOSUTEAMS:-2[]1 ZrDefault:1[]1 g1:3[]1 g2:4[]1 g3:5[]1 | delete 0"
            " | 0 KELVOSU:-1[KELVOSUTEAMS] | KELVOSUTEAMS:-2[]1 ZrDefault:1[]0 g1:3[]0 g2:4[]0 g3:5[]0 | last 0"
            " |  |  |");
}

TEST(StoredUsers, LoginWithRightAndWrongPasswordsAndTheOlderStoredForm) {
  std::string out = InRuntime([](const std::string& dir) {
    std::string text;
    const std::string old = [] {
      ZrString pw("oldpw");
      return Text(ZrAdmin::Crypt(pw));
    }();
    {
      Database db(dir, true);
      text += "enable " + N(db.base.EnableAuthorization(ZrString("secret"), 1, 1, 1));
      // A record of the older form: the login transform itself.
      ZrIndividual* olga = NewIndividual(&db.base, "olga", "placeholder");
      olga->SetStoredPassword(ZrString(old.c_str()));
      text += " olga " + N(olga->Store(FLAT, nullptr, nullptr));
      olga->Forget(nullptr, nullptr);
    }
    // Read by the administrator in a base of its own (no other is open).
    auto stored = [&]() {
      Database db(dir, false, 1, "KELVOSU", "secret");
      if (db.result != 0) return std::string("no login");
      ZrIndividual* olga = Find<ZrIndividual>(&db.base, ZR_CLASS_INDIVIDUAL, "olga");
      if (olga == nullptr) return std::string("none");
      const std::string value = Text(olga->GetStoredPassword());
      olga->Forget(nullptr, nullptr);
      return value == old ? std::string("old") : value.rfind("!pbkdf2-sha256$", 0) == 0 ? std::string("new")
                                                                                      : std::string("other");
    };
    {
      // Read-only: the login succeeds and the old form stays.
      Database db(dir, false, 1, "olga", "oldpw");
      text += " | read-only " + N(db.result);
    }
    text += " " + stored();
    {
      // Refused at the open: the open fails, the record is left.
      Database unknown(dir, false, 2, "nobody", "x");
      text += " | unknown " + N(unknown.Refused()) + " " + N(unknown.result);
    }
    {
      Database wrong(dir, false, 2, "olga", "oldpx");
      text += " wrong " + N(wrong.Refused()) + " " + N(wrong.result);
    }
    text += " " + stored();
    {
      Database db(dir, false, 2, "KELVOSU", "secret");
      text += " long " + N(LogIn(db.Admin(), "olga", std::string(81, 'o').c_str()));
      text += " admin wrong " + N(LogIn(db.Admin(), "KELVOSU", "secreT"));
      text += " right " + N(LogIn(db.Admin(), "olga", "oldpw"));
      short id = 0;
      ZrString name;
      db.Admin()->GetCurrentUser(name, id);
      text += " current " + Text(name) + ":" + N(id) + " bit " + N(db.Admin()->AuthorizationEnabled());
    }
    text += " | after " + stored();
    Database db(dir, false, 2, "KELVOSU", "secret");
    // A server checks the value the client's transform sent.
    ZrString sent(old.c_str());
    ZrString login("olga");
    auto* client = reinterpret_cast<ZrClient*>(&text);  // only compared, never used
    text += " client " + N(db.Admin()->LogIn(login, sent, client));
    ZrString clear("oldpw");
    text += " clear from client " + N(db.Admin()->LogIn(login, clear, client));
    text += " again " + N(LogIn(db.Admin(), "olga", "oldpw"));
    return text;
  });
  EXPECT_EQ(out, "enable 0 olga 0 | read-only 0 old | unknown -2307 -2309 wrong -2301 -2309 old long -2301"
                 " admin wrong -2301"
                 " right 0 current olga:2 bit 1 | after new client 0 clear from client -2301 again 0");
}

TEST(StoredUsers, AServerLoginWithTheClientsTransformMeetsAnOlderRecordAndRewritesIt) {
  std::string out = InRuntime([](const std::string& dir) {
    std::string text;
    ZrString pw("oldpw");
    const ZrString sent = ZrAdmin::Crypt(pw);
    const std::string old = Text(sent);
    {
      Database db(dir, true);
      text += "enable " + N(db.base.EnableAuthorization(ZrString("secret"), 1, 1, 1));
      ZrIndividual* olga = NewIndividual(&db.base, "olga", "placeholder");
      olga->SetStoredPassword(ZrString(old.c_str()));
      text += " olga " + N(olga->Store(FLAT, nullptr, nullptr));
      olga->Forget(nullptr, nullptr);
    }
    auto stored = [&]() {
      Database db(dir, false, 1, "KELVOSU", "secret");
      if (db.result != 0) return std::string("no login");
      ZrIndividual* olga = Find<ZrIndividual>(&db.base, ZR_CLASS_INDIVIDUAL, "olga");
      if (olga == nullptr) return std::string("none");
      const std::string value = Text(olga->GetStoredPassword());
      olga->Forget(nullptr, nullptr);
      if (value == old) return std::string("old");
      return value.rfind("!pbkdf2-sha256$", 0) == 0 && value.find(old) == std::string::npos ? std::string("new")
                                                                                            : std::string("other");
    };
    ZrString login("olga");
    auto* client = reinterpret_cast<ZrClient*>(&text);  // only compared, never used
    {
      // The value a client sends for a wrong password leaves the record.
      Database db(dir, false, 2, "KELVOSU", "secret");
      ZrString wrong("oldpx");
      ZrString wrongSent = ZrAdmin::Crypt(wrong);
      text += " | wrong " + N(db.Admin()->LogIn(login, wrongSent, client));
    }
    text += " " + stored();
    {
      Database db(dir, false, 2, "KELVOSU", "secret");
      ZrString value = sent;
      text += " | client " + N(db.Admin()->LogIn(login, value, client));
    }
    text += " " + stored();
    Database db(dir, false, 2, "KELVOSU", "secret");
    ZrString value = sent;
    text += " | again " + N(db.Admin()->LogIn(login, value, client));
    return text;
  });
  EXPECT_EQ(out, "enable 0 olga 0 | wrong -2301 old | client 0 new | again 0");
}

// A database whose default group grants nothing, with the individuals
// anna and bert; bert may read users, and with `ids` has an attribute right
// on their ids too. The codes of the enable and the stores.
std::string MakeAnnaAndBert(const std::string& dir, bool ids) {
  Database db(dir, true);
  std::string text = "enable " + N(db.base.EnableAuthorization(ZrString("secret"), 0, 0, 0));
  ZrIndividual* anna = NewIndividual(&db.base, "anna", "pw");
  ZrIndividual* bert = NewIndividual(&db.base, "bert", "pw");
  ZrClassId users(ZR_CLASS_USER, 0);
  std::vector<ZrObject*> made{anna, bert};
  std::vector<ZrRight*> rights{new ZrClassRight(bert, users, 1, 0, 0)};
  short from = -5, to = 5;
  if (ids) rights.push_back(new ZrAttributeRight(bert, users, users, 0, 1, &from, &to, 0, 1, 1, 0));
  for (ZrRight* right : rights) {
    right->Assign(&db.base, nullptr);
    text += " " + N(right->Store(FLAT, nullptr, nullptr));
    text += " " + N(bert->AddRight(right));
    made.push_back(right);
  }
  text += " " + N(anna->Store(FLAT, nullptr, nullptr));
  text += " " + N(bert->Store(FLAT, nullptr, nullptr));
  for (ZrObject* object : made) object->Forget(nullptr, nullptr);
  return text;
}

TEST(StoredUsers, TheStoragePathRefusesAClassWithoutRightAndAdmitsItWithOne) {
  std::string out = InRuntime([](const std::string& dir) {
    std::string text = MakeAnnaAndBert(dir, false);
    {
      Database db(dir, false, 2, "anna", "pw");
      text += " | anna " + N(db.result);
      text += " load " + N(LoadFirst(&db.base, ZR_CLASS_GROUP));
    }
    {
      Database db(dir, false, 2, "bert", "pw");
      text += " | bert " + N(db.result);
      text += " load " + N(LoadFirst(&db.base, ZR_CLASS_GROUP));
      ZrGroup* group = Find<ZrGroup>(&db.base, ZR_CLASS_GROUP, "ZrDefault");
      text += " update " + N(group != nullptr ? group->Store(FLAT, nullptr, nullptr) : -1);
      // The shell's checks of requests: class write and administration.
      ZrDatabaseShell* shell = db.Admin()->GetDatabaseShell();
      _ZrExecutableCollection collection(&db.base, nullptr);
      ZrRef ref(ZrObjId(), 0, ZrClassId(ZR_CLASS_GROUP, 0));
      if (group != nullptr) group->GetRef(ref);
      collection.Add(ref);
      text += " | shell write " + N(shell->CheckClassWrite(&collection));
      text += " administration " + N(shell->CheckAdministration());
      text += " | admin " + N(LogIn(db.Admin(), "KELVOSU", "secret"));
      text += " write " + N(shell->CheckClassWrite(&collection));
      text += " administration " + N(shell->CheckAdministration());
      if (group != nullptr) group->Forget(nullptr, nullptr);
    }
    return text;
  });
  EXPECT_EQ(out, "enable 0 0 0 0 0 | anna 0 load -2310 | bert 0 load 0 update -2310"
                 " | shell write -2310 administration -2310 | admin 0 write 0 administration 0");
}

// The dictionary of `dir` changed after its database was made: a class
// "Later" added, so that the database records an older revision.
std::string EvolveDictionary(const std::string& dir) {
  ZrClassDict dict;
  std::string text = "connect " + N(dict.Connect(ZrString("LOCAL")));
  text += " open " + N(dict.Open(ZrString((dir + "/dict").c_str()), 4, nullptr, 0));
  text += " begin " + N(dict.BeginModify());
  auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("Later"));
  auto* member = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString("value"));
  member->SetTypeId(kZrTypeLong);
  desc->AppendMember(member);
  unsigned short flags = 0;
  text += " add " + N(dict.AddDesc(desc, flags, 0, nullptr) >= 0);
  text += " link " + N(dict.Link());
  text += " end " + N(dict.EndModify());
  text += " close " + N(dict.Close());
  return text;
}

// A reopened database that holds users opens only for a login its
// callback gives: without one, with an unknown name or a wrong password,
// read-only as well, the open fails with -2309 and leaves the base
// connected without administration; the right one opens with that user's
// rights: bert reads the users and may not update them, anna reads
// nothing, the administrator does both. A read-only open of a database
// whose dictionary evolved since (the administration marks it 0x20) asks
// the same login and leaves no mark.
TEST(StoredUsers, AReopenedDatabaseWithUsersOpensOnlyForTheRightLogin) {
  struct Case {
    const char* user;
    const char* password;
    unsigned short mode;
    bool evolved;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, 2, false, "open -2309 state 1 admin 0 asked"},
      {"bert", "px", 2, false, "open -2309 state 1 admin 0 asked 0 -2301"},
      {"bert", "px", 1, false, "open -2309 state 1 admin 0 asked 0 -2301"},
      {"nobody", "pw", 2, false, "open -2309 state 1 admin 0 asked 0 -2307"},
      {"bert", "pw", 2, false, "open 0 state 2 admin 1 asked 0 | user bert:3 load 0 update -2310"},
      {"bert", "pw", 1, false, "open 0 state 2 admin 1 asked 0 | user bert:3 load 0 update -2310"},
      {"anna", "pw", 2, false, "open 0 state 2 admin 1 asked 0 | user anna:2 load -2310 update -2310"},
      {"KELVOSU", "secret", 2, false, "open 0 state 2 admin 1 asked 0 | user KELVOSU:-1 load 0 update 0"},
      {nullptr, nullptr, 1, true, "open -2309 state 1 admin 0 asked"},
      {"bert", "px", 1, true, "open -2309 state 1 admin 0 asked 0 -2301"},
      {"nobody", "pw", 1, true, "open -2309 state 1 admin 0 asked 0 -2307"},
      {"bert", "pw", 1, true, "open 0 state 2 admin 1 asked 0 | user bert:3 load 0 update -2310"},
      {"anna", "pw", 1, true, "open 0 state 2 admin 1 asked 0 | user anna:2 load -2310 update -2310"},
  };
  for (const Case& c : cases) {
    std::string out = InRuntime([&c](const std::string& dir) {
      const std::string made = MakeAnnaAndBert(dir, false);
      if (made != "enable 0 0 0 0 0") return "made " + made;
      if (c.evolved) {
        const std::string evolved = EvolveDictionary(dir);
        if (evolved != "connect 0 open 0 begin 0 add 1 link 0 end 0 close 0") return "evolved " + evolved;
      }
      Database db(dir, false, c.mode, c.user, c.password);
      std::string text = "open " + N(db.result) + " state " + N(db.base.GetState()) + " admin " +
                         N(db.Admin() != nullptr) + " asked";
      for (int code : db.asked) text += " " + N(code);
      if (db.result != 0) return text;
      const uint16_t flags = db.Admin()->GetFlags();
      if ((flags & ZR_ADMIN_EVOLVED_READONLY) != 0 || (flags & ZR_ADMIN_AUTHORIZATION) == 0)
        return text + " | flags " + N(flags);
      ZrString name;
      short id = 0;
      db.base.GetCurrentUser(name, id);
      text += " | user " + Text(name) + ":" + N(id);
      text += " load " + N(LoadFirst(&db.base, ZR_CLASS_GROUP));
      ZrGroup* group = Find<ZrGroup>(&db.base, ZR_CLASS_GROUP, "ZrDefault");
      text += " update " + N(group != nullptr ? group->Store(FLAT, nullptr, nullptr) : -2310);
      if (group != nullptr) group->Forget(nullptr, nullptr);
      return text;
    });
    EXPECT_EQ(out, c.expected) << (c.user != nullptr ? c.user : "no login") << " mode " << c.mode
                               << (c.evolved ? " evolved" : "");
  }
}

// The reorganisation and the re-indexing open a database with users in
// running modes that ask no login; the index update opens as any other
// open does and logs in. The users are kept.
TEST(StoredUsers, MaintenanceRunsOnADatabaseWithUsersAskALoginOnlyOutsideTheirModes) {
  std::string out = InRuntime([](const std::string& dir) {
    std::string text = MakeAnnaAndBert(dir, false);
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString name((dir + "/db").c_str());
    {
      LoginAs login("bert", "pw");
      // The result of a run and the questions asked so far.
      auto run = [&login](int result) { return N(result) + ":" + N(static_cast<long>(login.codes.size())); };
      ZrBase base;
      text += " | connect " + N(base.Connect(ZrString("LOCAL")));
      text += " reorg " + run(base.Reorg(name, 0, nullptr));
      text += " reindex " + run(base.ReIndex(name, 0, nullptr));
      text += " update " + run(base.Update(name, 0, nullptr));
    }
    Database db(dir, false, 2, "bert", "pw");
    text += " | open " + N(db.result) + " " + Users(&db.base, ZR_CLASS_INDIVIDUAL);
    return text;
  });
  EXPECT_EQ(out, "enable 0 0 0 0 0 | connect 0 reorg 0:0 reindex 0:0 update 0:1"
                 " | open 0 KELVOSU:-1[KELVOSUTEAMS] anna:2[ZrDefault] bert:3[ZrDefault]");
}

// The group bucket's load test for the base's own resource: the code, and
// the flags of the item with attribute rights it hands out, if any.
std::string GroupBucketAccess(Database& db) {
  ZrBucket* bucket = nullptr;
  ZrMgr* registry = db.Admin()->GetZrMgr();
  if (registry == nullptr || registry->GetBucket(ZrClassId(ZR_CLASS_GROUP, 0), bucket, 0) != 0) return "no bucket";
  auto* local = dynamic_cast<ZrLocalBucket*>(bucket);
  if (local == nullptr) return "no bucket";
  void* rights = nullptr;
  const int result = local->TestAccess(db.base.CurrentTransactionResource(), ZR_ACCESS_LOAD, &rights, nullptr);
  std::string text = N(result);
  if (rights != nullptr) text += " item " + N(static_cast<ZrClientClassRight*>(rights)->Rights().Word());
  return text;
}

TEST(StoredUsers, ALoginInAnOpenBaseReplacesTheClassRightsTheBucketsCachedForTheClient) {
  std::string out = InRuntime([](const std::string& dir) {
    std::string text = MakeAnnaAndBert(dir, true);
    Database db(dir, false, 2, "bert", "pw");
    text += " | bert " + N(db.result);
    text += " load " + N(LoadFirst(&db.base, ZR_CLASS_GROUP)) + " bucket " + GroupBucketAccess(db);
    // anna's login frees bert's items: the buckets must not keep them.
    text += " | anna " + N(LogIn(db.Admin(), "anna", "pw"));
    text += " load " + N(LoadFirst(&db.base, ZR_CLASS_GROUP)) + " bucket " + GroupBucketAccess(db);
    text += " | wrong " + N(LogIn(db.Admin(), "bert", "px"));
    text += " load " + N(LoadFirst(&db.base, ZR_CLASS_GROUP));
    text += " | bert " + N(LogIn(db.Admin(), "bert", "pw"));
    text += " load " + N(LoadFirst(&db.base, ZR_CLASS_GROUP)) + " bucket " + GroupBucketAccess(db);
    // A server's client that ends loses its rights with its entries.
    ZrString login("KELVOSU"), secret("secret");
    ZrString sent = ZrAdmin::Crypt(secret);
    auto* client = reinterpret_cast<ZrClient*>(&text);  // only compared, never used
    ZrLocalAdmin* admin = dynamic_cast<ZrLocalAdmin*>(db.Admin());
    if (admin == nullptr) return text + " | no local admin";
    text += " | client " + N(admin->LogIn(login, sent, client));
    const ZrClassId groups(ZR_CLASS_GROUP, 0);
    text += " administration " + N(admin->CheckAdministrationRight(client)) + " read " +
            N(admin->CheckClassRight(client, groups, ZR_KIND_READ));
    text += " | ended " + N(admin->CleanAccess4Client(client));
    text += " administration " + N(admin->CheckAdministrationRight(client)) + " read " +
            N(admin->CheckClassRight(client, groups, ZR_KIND_READ));
    text += " | own " + N(LoadFirst(&db.base, ZR_CLASS_GROUP));
    return text;
  });
  EXPECT_EQ(out, "enable 0 0 0 0 0 0 0 | bert 0 load 0 bucket 0 item 1 | anna 0 load -2310 bucket -2310"
                 " | wrong -2301 load -2310 | bert 0 load 0 bucket 0 item 1"
                 " | client 0 administration 0 read 0 | ended 0 administration -2310 read -2310 | own 0");
}

TEST(StoredUsers, TypedReferencesAndSetsLoadTheirElementClass) {
  std::string out = InRuntime([](const std::string& dir) {
    std::string text;
    {
      Database db(dir, true);
      text += "enable " + N(db.base.EnableAuthorization(ZrString("secret"), 1, 1, 1));
      ZrIndividual* anna = NewIndividual(&db.base, "anna", "pw");
      ZrGroup* staff = NewGroup(&db.base, "staff");
      ZrClassId cls(500, 0);
      auto* right = new ZrClassRight(staff, cls, 1, 0, 0);
      right->Assign(&db.base, nullptr);
      text += " " + N(right->Store(FLAT, nullptr, nullptr));
      text += N(staff->AddRight(right));
      text += N(anna->AddToGroup(staff));
      text += N(staff->Store(FLAT, nullptr, nullptr));
      text += N(anna->Store(FLAT, nullptr, nullptr));
      for (ZrObject* object : {static_cast<ZrObject*>(right), static_cast<ZrObject*>(staff),
                               static_cast<ZrObject*>(anna)})
        object->Forget(nullptr, nullptr);
    }
    Database db(dir, false, 2, "KELVOSU", "secret");
    text += " | login " + N(db.result);
    ZrIndividual* anna = Find<ZrIndividual>(&db.base, ZR_CLASS_INDIVIDUAL, "anna");
    if (anna == nullptr) return text + " no anna";
    // The string of a result and of what it loaded: "code:name", the name
    // "-" for nothing loaded.
    auto loaded = [](int result, ZrUser* user) {
      return N(result) + ":" + (user != nullptr ? Text(user->GetLoginName()) : std::string("-"));
    };
    // anna's group: a typed reference to it, then the group itself.
    ZrGroupOnDemand groupRef;
    text += " | group ref " + N(anna->MemberOf().Get(groupRef, 0, ZrSTART, nullptr, nullptr));
    text += " classes " + N(groupRef.GetClassIdentifier().GetLocalClassId().number) + "/" +
            N(groupRef.GetDescIdentifier().GetLocalClassId().number);
    ZrGroup* group = nullptr;
    int result = groupRef.Get(group, nullptr, nullptr);
    text += " get " + loaded(result, group);
    if (group == nullptr) return text;
    ZrGroup* element = nullptr;
    result = anna->MemberOf().Get(element, 0, ZrSTART, nullptr, nullptr);
    text += " | element " + loaded(result, element);
    if (element != nullptr) anna->MemberOf().Unget(element, nullptr, nullptr);
    result = anna->MemberOf().Get(element, 1, ZrSTART, nullptr, nullptr);
    text += " past " + N(result < 0) + loaded(0, element);
    // The group's members and rights.
    ZrUserOnDemand userRef;
    ZrUser* user = nullptr;
    text += " | member " + N(group->Members().Get(userRef, 0, ZrSTART, nullptr, nullptr));
    result = userRef.Get(user, nullptr, nullptr);
    text += " " + loaded(result, user);
    if (user != nullptr) userRef.Unget(user, nullptr, nullptr);
    result = group->Members().Get(user, 0, ZrSTART, nullptr, nullptr);
    text += " element " + loaded(result, user);
    if (user != nullptr) group->Members().Unget(user, nullptr, nullptr);
    ZrRightOnDemand rightRef;
    ZrRight* right = nullptr;
    text += " | right " + N(group->Rights().Get(rightRef, 0, ZrSTART, nullptr, nullptr));
    result = rightRef.Get(right, nullptr, nullptr);
    text += " " + N(result) + " class " + N(right != nullptr ? right->GetDescId().number : -1);
    if (right != nullptr) rightRef.Unget(right, nullptr, nullptr);
    result = group->Rights().Get(right, 0, ZrSTART, nullptr, nullptr);
    text += " element " + N(result) + " class " + N(right != nullptr ? right->GetDescId().number : -1);
    if (right != nullptr) group->Rights().Unget(right, nullptr, nullptr);
    // A reference to an object of another class gives it back; one of a
    // derived class loads.
    ZrGroupOnDemand wrong(anna, 0);
    ZrGroup* notGroup = nullptr;
    result = wrong.Get(notGroup, nullptr, nullptr);
    text += " | wrong " + loaded(result, notGroup);
    ZrUserOnDemand asUser(group, 0);
    result = asUser.Get(user, nullptr, nullptr);
    text += " derived " + loaded(result, user);
    if (user != nullptr) asUser.Unget(user, nullptr, nullptr);
    {
      // A base that is not type safe lets a group into the set of
      // individuals; the typed Get refuses it.
      ZrIndividualIndirectCSet individuals(&db.base);
      text += " | set " + N(individuals.GetClassIdentifier().GetLocalClassId().number) + "/" +
              N(individuals.GetDescIdentifier().GetLocalClassId().number);
      text += " append " + N(individuals.Append(anna, 0));
      text += N(individuals.Append(group, 0));
      ZrIndividual* individual = nullptr;
      for (long at = 0; at < 2; ++at) {
        result = individuals.Get(individual, at, ZrSTART, nullptr, nullptr);
        text += " " + loaded(result, individual);
        if (individual != nullptr) individuals.Unget(individual, nullptr, nullptr);
      }
    }
    groupRef.Unget(group, nullptr, nullptr);
    anna->Forget(nullptr, nullptr);
    return text;
  });
  EXPECT_EQ(out, "enable 0 00000 | login 0 | group ref 0 classes 72/73 get 0:staff | element 0:staff past 10:-"
                 " | member 0 0:anna element 0:anna | right 0 0 class 500 element 0 class 500"
                 " | wrong -2027:- derived 0:staff | set 74/75 append 00 0:anna -2027:-");
}

// The collected item of a class, or null.
ZrClientClassRight* ItemOf(ZrLinkedList& list, ZrClassId cls) { return ZrClientClassRight::Find(&list, cls); }

// A class right of the owner, put into its rights and stored; the right
// joins `made`, whose objects the case forgets at its end.
int StoreClassRight(ZrBase* base, ZrUser* owner, ZrClassId id, int read, int update, int del,
                    std::vector<ZrObject*>& made) {
  auto* right = new ZrClassRight(owner, id, read, update, del);
  right->Assign(base, nullptr);
  owner->AddRight(right);
  made.push_back(right);
  return right->Store(FLAT, nullptr, nullptr);
}

TEST(StoredUsers, RightsAccumulateThroughGroupsOfGroupsAndACycleEnds) {
  std::string out = InRuntime([](const std::string& dir) {
    Database db(dir, true);
    std::string text = "enable " + N(db.base.EnableAuthorization(ZrString("secret"), 0, 0, 0));
    ZrIndividual* anna = NewIndividual(&db.base, "anna", "pw");
    ZrGroup* readers = NewGroup(&db.base, "readers");
    ZrGroup* deleters = NewGroup(&db.base, "deleters");
    ZrGroup* outer = NewGroup(&db.base, "outer");
    ZrClassId cls(500, 0), other(600, 0);
    std::vector<ZrObject*> made{anna, readers, deleters, outer};
    auto right = [&](ZrGroup* owner, ZrClassId id, int r, int u, int d) {
      return StoreClassRight(&db.base, owner, id, r, u, d, made);
    };
    text += " rights " + N(right(readers, cls, 1, 0, 0));
    text += " " + N(right(deleters, cls, 0, 0, 1));
    text += " " + N(right(outer, other, 0, 1, 0));
    text += " groups " + N(anna->AddToGroup(readers));
    text += " " + N(anna->AddToGroup(deleters));
    text += " " + N(deleters->AddToGroup(outer));
    text += " " + N(outer->AddToGroup(deleters));  // a cycle of two groups
    for (ZrObject* object : {static_cast<ZrObject*>(readers), static_cast<ZrObject*>(deleters),
                             static_cast<ZrObject*>(outer), static_cast<ZrObject*>(anna)})
      text += " " + N(object->Store(FLAT, nullptr, nullptr));
    ZrLinkedList list;
    text += " | accumulate " + N(anna->AccumulateRights(&list));
    size_t count = 0;
    for (ZrLinkedListItem* at = list.First(); at != nullptr; at = at->Next()) ++count;
    // anna had groups at her first store: she did not join "ZrDefault".
    text += " items " + N(static_cast<long>(count));
    ZrClientClassRight* item = ItemOf(list, cls);
    ZrClientClassRight* far = ItemOf(list, other);
    if (item != nullptr && far != nullptr) {
      text += " union " + N(item->Rights().Word()) + " update " + N(item->CheckAccess(ZR_KIND_UPDATE)) +
              " read+delete " + N(item->CheckAccess(ZR_KIND_READ | ZR_KIND_DELETE));
      text += " outer " + N(far->Rights().Word()) + " kind 0 " + N(far->CheckAccess(0));
    }
    for (auto at = made.rbegin(); at != made.rend(); ++at) (*at)->Forget(nullptr, nullptr);
    return text;
  });
  EXPECT_EQ(out, "enable 0 rights 0 0 0 groups 0 0 0 0 0 0 0 0 | accumulate 0 items 2 union 5 update -2310"
                 " read+delete 0 outer 2 kind 0 -2310");
}

// "name{class:rights,...}" of every stored group, in extent order: the
// class number and rights word of each of its class rights.
std::string GroupRights(ZrBase* base) {
  std::string text;
  NumberedExtent extent(base, ZR_CLASS_GROUP);
  ZrObject* object = nullptr;
  for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
       r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    if (auto* group = dynamic_cast<ZrGroup*>(object)) {
      text += (text.empty() ? "" : " ") + Text(group->GetLoginName()) + "{";
      ZrObject* right = nullptr;
      for (long i = 0; group->Rights().baseGet(&right, i, ZrSTART, nullptr, nullptr) == 0; ++i) {
        auto* classRight = dynamic_cast<ZrClassRight*>(right);
        if (classRight != nullptr)
          text += (i > 0 ? "," : "") + N(classRight->GetDescId().number) + ":" + N(classRight->GetRightsWord());
        group->Rights().Unget(right, nullptr, nullptr);
      }
      text += "}";
    }
    extent.Unget(object, nullptr, nullptr);
  }
  return text;
}

// The administrators' group holds every right on the rights and the users;
// the default group's right on all classes (class 0) carries the three
// flags given, read 0x1, update 0x2 and delete 0x4.
TEST(StoredUsers, TheDefaultGroupsRightCarriesTheFlagsGivenToTheEnable) {
  struct Case {
    unsigned short read, update, del;
    const char* rights;
  } cases[] = {
      {1, 1, 1, "KELVOSUTEAMS{89:7,79:7} ZrDefault{0:7}"},
      {1, 0, 0, "KELVOSUTEAMS{89:7,79:7} ZrDefault{0:1}"},
      {0, 1, 1, "KELVOSUTEAMS{89:7,79:7} ZrDefault{0:6}"},
  };
  for (const Case& c : cases) {
    std::string out = InRuntime([&c](const std::string& dir) {
      std::string text;
      {
        Database db(dir, true);
        text += "open " + N(db.result) + " enable " + N(db.base.EnableAuthorization(ZrString("pw"), c.read, c.update, c.del));
      }
      Database db(dir, false, 2, "KELVOSU", "pw");
      text += " | reopen " + N(db.result) + " " + GroupRights(&db.base);
      return text;
    });
    EXPECT_EQ(out, std::string("open 0 enable 0 | reopen 0 ") + c.rights) << c.read << c.update << c.del;
  }
}

// Under a transaction behaviour a current transaction in batch mode
// (shadow indexes off) is refused with -4012 before anything is stored.
TEST(StoredUsers, EnablingInABatchTransactionIsRefused) {
  for (ZrTransactionBehavior behaviour : {ZrSingleTransaction, ZrMultipleTransactions}) {
    std::string out = InRuntime(behaviour, [](const std::string& dir) {
      Database db(dir, true);
      ZrTransaction t;
      int r = db.result;
      if (r == 0) r = t.RegisterResource(&db.base, nullptr, nullptr);
      if (r == 0) r = t.SetUseShadowIndexes(0);
      // Begin answers the new level.
      if (r == 0) r = t.Begin();
      db.base.SetCurrentTransaction(&t);
      std::string text = "open " + N(r) + " batch " + N(db.base.EnableAuthorization(ZrString("pw"), 1, 1, 1));
      text += " [" + Users(&db.base, ZR_CLASS_INDIVIDUAL) + "]";
      text += " abort " + N(t.Abort() >= 0);
      db.base.SetCurrentTransaction(nullptr);
      return text;
    });
    EXPECT_EQ(out, "open 1 batch -4012 [] abort 1") << behaviour;
  }
}

TEST(StoredUsers, AuthorizationIsOnOnlyWithAStoredIndividual) {
  std::string out = InRuntime([](const std::string& dir) {
    Database db(dir, true);
    std::string text = "open " + N(db.result) + " enabled " + N(db.base.AuthorizationEnabled());
    // The administrators' group alone (its id may be stored while
    // authorization is off) switches nothing on.
    ZrGroup* team = NewGroup(&db.base, "KELVOSUTEAMS", -2);
    text += " group " + N(team->Store(FLAT, nullptr, nullptr));
    text += " enabled " + N(db.base.AuthorizationEnabled());
    text += " | " + Users(&db.base, ZR_CLASS_GROUP) + " |" + Users(&db.base, ZR_CLASS_INDIVIDUAL);
    // The first individual does.
    ZrIndividual* administrator = NewIndividual(&db.base, "KELVOSU", "pw", -1);
    text += " | individual " + N(administrator->AddToGroup(team));
    text += N(administrator->Store(FLAT, nullptr, nullptr)) + N(team->Store(FLAT, nullptr, nullptr));
    text += " enabled " + N(db.base.AuthorizationEnabled());
    administrator->Forget(nullptr, nullptr);
    team->Forget(nullptr, nullptr);
    return text;
  });
  EXPECT_EQ(out, "open 0 enabled 0 group 0 enabled 0 | KELVOSUTEAMS:-2[]0 | | individual 000 enabled 1");
}

namespace {

// A console writer that kills the process (SIGKILL) when the object-action
// trace reports the `at`-th delete of a group: with the trace of deletes
// on, that line comes while the delete is carried out.
class KillAtGroupDelete : public _smp_io {
 public:
  explicit KillAtGroupDelete(int at) : at_(at) {}
  void writeOutput(const ZrString& text) override { writeOutput(Text(text).c_str(), -1); }
  void writeOutput(const char* text, int length) override {
    line_ += length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
    for (size_t end; (end = line_.find('\n')) != std::string::npos; line_.erase(0, end + 1)) {
      const std::string line = line_.substr(0, end);
      if (line.find("Action:DELETE on [") == 0 && line.find("," + N(ZR_CLASS_GROUP) + "]") != std::string::npos &&
          ++seen_ == at_)
        ::kill(getpid(), SIGKILL);
    }
  }

 private:
  int at_;
  int seen_ = 0;
  std::string line_;
};

// The runtime started in a child over the shared directory `dir`, with the
// configuration text given.
template <typename Body>
std::string InRuntimeAt(const TempDir& dir, const std::string& config, Body body) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << config;
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrNoTransactionBehavior, "app", 0) < 0) return std::string("<no runtime>");
    std::string text = body(dir.path());
    DeinitZARN();
    return text;
  });
}

}  // namespace

// The last individual takes every group with it in one transaction: a
// process killed while that transaction's group deletes are carried out
// leaves every user in place after a reopen, and a run that is not killed
// leaves none.
TEST(StoredUsers, AKillInsideTheLastIndividualsDeleteLeavesAllGroupsOrNone) {
  TempDir dir;
  auto make = [](const std::string& path) {
    Database db(path, true);
    std::string text = "made " + N(db.result) + N(db.base.EnableAuthorization(ZrString("secret"), 1, 1, 1));
    for (const char* name : {"g1", "g2", "g3"}) {
      ZrGroup* group = NewGroup(&db.base, name);
      text += N(group->Store(FLAT, nullptr, nullptr));
      group->Forget(nullptr, nullptr);
    }
    return text;
  };
  auto deleteLast = [](const std::string& path) {
    Database db(path, false, 2, "KELVOSU", "secret");
    std::string text = "login " + N(db.result);
    ZrIndividual* last = Find<ZrIndividual>(&db.base, ZR_CLASS_INDIVIDUAL, "KELVOSU");
    text += " last " + N(last != nullptr ? last->Delete(FLAT, nullptr, nullptr) : -1);
    if (last != nullptr) last->Forget(nullptr, nullptr);
    return text;
  };
  auto users = [](const std::string& path) {
    Database db(path, false, 2, "KELVOSU", "secret");
    return "open " + N(db.result) + " | " + Users(&db.base, ZR_CLASS_INDIVIDUAL) + " | " +
           Users(&db.base, ZR_CLASS_GROUP);
  };
  const std::string trace = "[debug]\ntraceObjectActions = 4\n";
  ASSERT_EQ(InRuntimeAt(dir, "", make), "made 00000");
  // Killed at the third of the five group deletes.
  EXPECT_EQ(InRuntimeAt(dir, trace, [&](const std::string& path) {
              Console(new smp_io(new KillAtGroupDelete(3)));
              return deleteLast(path);
            }),
            "<killed 9>");
  EXPECT_EQ(InRuntimeAt(dir, "", users),
            "open 0 | KELVOSU:-1[KELVOSUTEAMS] | KELVOSUTEAMS:-2[]1 ZrDefault:1[]0 g1:2[]0 g2:3[]0 g3:4[]0");
  // Not killed: the trace counted five group deletes and none is left.
  EXPECT_EQ(InRuntimeAt(dir, trace, [&](const std::string& path) {
              Console(new smp_io(new KillAtGroupDelete(6)));
              return deleteLast(path);
            }),
            "login 0 last 0");
  EXPECT_EQ(InRuntimeAt(dir, "", users), "open 0 |  | ");
}

// A changed password is written by the next store: the same process reads
// the new one, a second change from the old one is refused with -2301, and
// a new process logs in with the new password only. Without authorization
// (as a backup's users are kept) and with it.
TEST(StoredUsers, AChangedPasswordIsStoredAndLogsInAfterAReopen) {
  for (const bool authorization : {false, true}) {
    TempDir dir;
    const std::string changed = InRuntimeAt(dir, "", [authorization](const std::string& dir) {
      Database db(dir, true);
      std::string text = "setup " + N(db.result);
      if (authorization) text += " enable " + N(db.base.EnableAuthorization(ZrString("secret"), 1, 1, 1));
      {
        ZrString group("ANNAS"), name("ANNA"), pw("pw"), real("");
        auto* staff = new ZrGroup(group, authorization ? 0 : -2, real);
        auto* user = new ZrIndividual(name, authorization ? 0 : -1, pw, real);
        int result = staff->Assign(&db.base, nullptr);
        if (result >= 0) result = user->Assign(&db.base, nullptr);
        if (result >= 0) result = user->AddToGroup(staff);
        if (result >= 0) result = user->Store(FLAT, nullptr, nullptr);
        if (result >= 0) result = staff->Store(FLAT, nullptr, nullptr);
        text += " store " + N(result);
        user->Forget(nullptr, nullptr);
        staff->Forget(nullptr, nullptr);
      }
      ZrIndividual* anna = Find<ZrIndividual>(&db.base, ZR_CLASS_INDIVIDUAL, "ANNA");
      if (anna == nullptr) return text + " none";
      ZrString pw("pw"), fresh("fresh");
      const int set = anna->SetPassword(pw, fresh);
      const int stored = anna->Store(FLAT, nullptr, nullptr);
      text += " change " + N(set) + " " + N(stored);
      anna->Forget(nullptr, nullptr);
      // Found again by the extent walk (the object itself was given back).
      anna = Find<ZrIndividual>(&db.base, ZR_CLASS_INDIVIDUAL, "ANNA");
      if (anna == nullptr) return text + " lost";
      ZrString pwAgain("pw"), freshAgain("fresh"), other("other");
      text += " reads " + N(anna->IsPassword(freshAgain) != 0) + N(anna->IsPassword(pwAgain) != 0);
      text += " again " + N(anna->SetPassword(pwAgain, other));
      anna->Forget(nullptr, nullptr);
      text += " login " + N(LogIn(db.Admin(), "ANNA", "fresh"));
      return text;
    });
    EXPECT_EQ(changed, std::string("setup 0") + (authorization ? " enable 0" : "") +
                             " store 0 change 0 0 reads 10 again -2301 login 0")
        << authorization;
    // A stored individual asks every open for a login.
    const std::string reopened = InRuntimeAt(dir, "", [](const std::string& dir) {
      std::string text;
      {
        Database db(dir, false, 2, "ANNA", "pw");
        text += "old " + N(db.Refused()) + " " + N(db.result);
      }
      Database db(dir, false, 2, "ANNA", "fresh");
      text += " new " + N(db.result);
      text += " old " + N(LogIn(db.Admin(), "ANNA", "pw"));
      return text;
    });
    EXPECT_EQ(reopened, "old -2301 -2309 new 0 old -2301") << authorization;
  }
}

// Enabling authorization under each transaction behaviour: without one the
// base runs its own transactions; under 1 and 2 the caller's current
// transaction carries the objects, at level 0 (each store commits on its
// own) or inside an open level that the caller then commits or aborts.
// Inside the level the stores wait for the commit, so the administrator
// logs in before the extent shows it; under 2 the user's store hooks run
// in the objects' transaction, so the users' extent lock is that
// transaction's own. The reopened database shows what was kept and the
// administrator logs in there.
TEST(StoredUsers, EnablingWorksUnderEveryTransactionBehaviour) {
  enum Level { kOwn, kLevelZero, kCommitted, kAborted };
  const std::string stored =
      "KELVOSUTEAMS:-2[]1 ZrDefault:1[]0 | KELVOSU:-1[KELVOSUTEAMS] | login 0";
  struct Case {
    ZrTransactionBehavior behaviour;
    Level level;
    std::string expected;
  } cases[] = {
      {ZrNoTransactionBehavior, kOwn, "enable 0 enabled 1 | " + stored},
      {ZrSingleTransaction, kLevelZero, "txn 0 enable 0 current 1 enabled 1 | " + stored},
      {ZrSingleTransaction, kCommitted, "txn 1 enable 0 current 1 end 0 enabled 1 | " + stored},
      {ZrSingleTransaction, kAborted, "txn 1 enable 0 current 1 end 0 enabled 0 |  |  | login -2307"},
      {ZrMultipleTransactions, kLevelZero, "txn 0 enable 0 current 1 enabled 1 | " + stored},
      {ZrMultipleTransactions, kCommitted, "txn 1 enable 0 current 1 end 0 enabled 1 | " + stored},
      {ZrMultipleTransactions, kAborted, "txn 1 enable 0 current 1 end 0 enabled 0 |  |  | login -2307"},
  };
  for (const Case& c : cases) {
    std::string out = InRuntime(c.behaviour, [&c](const std::string& dir) {
      std::string text;
      {
        Database db(dir, true);
        if (db.result != 0) return "open " + N(db.result);
        ZrTransaction t;
        if (c.level != kOwn) {
          int r = t.RegisterResource(&db.base, nullptr, nullptr);
          // Begin answers the new level.
          if (r == 0 && c.level != kLevelZero) r = t.Begin();
          db.base.SetCurrentTransaction(&t);
          text += "txn " + N(r) + " ";
        }
        text += "enable " + N(db.base.EnableAuthorization(ZrString("pw"), 1, 1, 1));
        if (c.level != kOwn) text += " current " + N(db.base.CurrentTransaction() == &t);
        if (c.level == kCommitted) text += " end " + N(t.Commit());
        if (c.level == kAborted) text += " end " + N(t.Abort());
        text += " enabled " + N(db.base.AuthorizationEnabled());
        if (c.level != kOwn) db.base.SetCurrentTransaction(nullptr);
      }
      Database db(dir, false, 2, "KELVOSU", "pw");
      if (db.result != 0) return text + " | reopen " + N(db.result);
      text += " | " + Users(&db.base, ZR_CLASS_GROUP) + " | " + Users(&db.base, ZR_CLASS_INDIVIDUAL);
      text += " | login " + N(LogIn(db.Admin(), "KELVOSU", "pw"));
      return text;
    });
    EXPECT_EQ(out, c.expected) << "behaviour " << c.behaviour << " level " << c.level;
  }
}

// A group or right deleted while a user still lists it grants nothing and
// locks nobody out: the user logs in with its other rights, and can still
// be deleted itself.
TEST(StoredUsers, ADeletedGroupOrRightOfAUserIsPassedOverAtLogin) {
  std::string out = InRuntime([](const std::string& dir) {
    std::string text;
    {
      Database db(dir, true);
      text += "enable " + N(db.base.EnableAuthorization(ZrString("secret"), 0, 0, 0));
      ZrIndividual* anna = NewIndividual(&db.base, "anna", "pw");
      ZrGroup* gone = NewGroup(&db.base, "gone");
      ZrGroup* kept = NewGroup(&db.base, "kept");
      ZrClassId users(ZR_CLASS_USER, 0), other(600, 0), own(700, 0);
      std::vector<ZrObject*> made{anna, gone, kept};
      auto right = [&](ZrUser* owner, ZrClassId id, int r, int u, int d) {
        return StoreClassRight(&db.base, owner, id, r, u, d, made);
      };
      text += " rights " + N(right(gone, other, 1, 1, 1)) + " " + N(right(kept, users, 1, 0, 0)) + " " +
              N(right(anna, own, 1, 0, 0));
      text += " groups " + N(anna->AddToGroup(gone)) + " " + N(anna->AddToGroup(kept));
      for (ZrObject* object : {static_cast<ZrObject*>(gone), static_cast<ZrObject*>(kept),
                               static_cast<ZrObject*>(anna)})
        text += " " + N(object->Store(FLAT, nullptr, nullptr));
      for (auto at = made.rbegin(); at != made.rend(); ++at) (*at)->Forget(nullptr, nullptr);
    }
    {
      // The administrator deletes the group "gone" and anna's own right.
      Database db(dir, false, 2, "KELVOSU", "secret");
      text += " | admin " + N(db.result);
      ZrGroup* gone = Find<ZrGroup>(&db.base, ZR_CLASS_GROUP, "gone");
      text += " group " + N(gone != nullptr ? gone->Delete(FLAT, nullptr, nullptr) : -1);
      if (gone != nullptr) gone->Forget(nullptr, nullptr);
      ZrIndividual* anna = Find<ZrIndividual>(&db.base, ZR_CLASS_INDIVIDUAL, "anna");
      ZrRight* own = nullptr;
      if (anna != nullptr && anna->Rights().Get(own, 0, ZrSTART, nullptr, nullptr) == 0 && own != nullptr) {
        text += " right " + N(own->Delete(FLAT, nullptr, nullptr));
        anna->Rights().Unget(own, nullptr, nullptr);
      }
      if (anna != nullptr) anna->Forget(nullptr, nullptr);
    }
    {
      Database db(dir, false, 2, "anna", "pw");
      text += " | anna " + N(db.result);
      text += " users " + N(db.Admin()->CheckClassRight(nullptr, ZrClassId(ZR_CLASS_USER, 0), ZR_KIND_READ));
      text += " load " + N(LoadFirst(&db.base, ZR_CLASS_GROUP));
    }
    Database db(dir, false, 2, "KELVOSU", "secret");
    text += " | admin " + N(db.result);
    ZrIndividual* anna = Find<ZrIndividual>(&db.base, ZR_CLASS_INDIVIDUAL, "anna");
    text += " delete " + N(anna != nullptr ? anna->Delete(FLAT, nullptr, nullptr) : -1);
    if (anna != nullptr) anna->Forget(nullptr, nullptr);
    text += " " + Users(&db.base, ZR_CLASS_GROUP);
    return text;
  });
  EXPECT_EQ(out, "enable 0 rights 0 0 0 groups 0 0 0 0 0 | admin 0 group 0 right 0"
                 " | anna 0 users 0 load 0 | admin 0 delete 0 KELVOSUTEAMS:-2[]1 ZrDefault:1[]0 kept:3[]0");
}

namespace {

// The range query of an attribute item in words: operators, and member
// comparisons with their class, member, operator and short value.
std::string Words(ZrQuery* q) {
  std::string out;
  q->Rewind();
  for (int guard = 0; guard < 20; ++guard) {
    ZrOpId op = ZrOpEnd;
    if (q->NextOperation(op) != 0) return out + "<error>";
    if (op == ZrOpEnd) break;
    if (op == ZrOpBoolOp) {
      unsigned char byte = 0;
      q->GetBoolOp(byte);
      out += byte == 16 ? "NOT " : byte == 1 ? "AND " : "? ";
    } else if (op == ZrOpMember) {
      ZrClassId id;
      unsigned short member, count, compare, mode;
      char type;
      uint32_t quant;
      void* value = nullptr;
      if (q->GetMember(id, member, type, count, &value, compare, quant, mode) != 0) return out + "<error>";
      short v = 0;
      if (value != nullptr && q->GetLastValueLength() == sizeof v) std::memcpy(&v, value, sizeof v);
      delete[] static_cast<unsigned char*>(value);
      out += "m" + N(id.number) + "." + N(member) + (compare == 5 ? ">=" : compare == 3 ? "<=" : "?") + N(v) + " ";
    } else {
      out += "? ";
    }
  }
  return out;
}

const ZrClassId kGroups(ZR_CLASS_GROUP, 0);
ZrClassId kUsers(ZR_CLASS_USER, 0);
const unsigned short kUserIdMember = 0;  // userId, a short of every user

}  // namespace

// Collecting attribute rights in a database: each gives an item of its
// class with no flags of its own, whose range is compiled for the class
// (negated under NOT); an invalid basic type gives an item without query,
// a class the dictionary does not know fails the collection. Copies of an
// item share its compiled queries.
TEST(StoredUsers, AttributeRightsCompileTheirRangesForTheClass) {
  std::string out = InRuntime([](const std::string& dir) {
    Database db(dir, true);
    std::string text = "enable " + N(db.base.EnableAuthorization(ZrString("secret"), 0, 0, 0));
    ZrIndividual* carl = NewIndividual(&db.base, "carl", "pw");
    ZrClassId groups = kGroups, unknown(500, 0);
    short from = 4, to = 5;
    std::vector<ZrAttributeRight*> rights{
        new ZrAttributeRight(carl, groups, kUsers, kUserIdMember, kZrTypeShort, &from, &to, 0, 1, 1, 0),
        new ZrAttributeRight(carl, groups, kUsers, kUserIdMember, kZrTypeShort, &from, &to, 1, 0, 0, 1),
        new ZrAttributeRight(carl, groups, kUsers, kUserIdMember, 50, &from, &to, 0, 1, 1, 1),
        new ZrAttributeRight(carl, unknown, kUsers, kUserIdMember, kZrTypeShort, &from, &to, 0, 1, 0, 0)};
    ZrLinkedList list;
    text += " add";
    for (ZrAttributeRight* right : rights) {
      right->Assign(&db.base, nullptr);
      text += " " + N(right->AddToList(&list));
    }
    ZrClientClassRight* item = ItemOf(list, kGroups);
    if (item == nullptr) return text + " no item";
    text += " | flags " + N(item->Rights().Word()) + " |";
    std::vector<ZrClientAttrRight*> attrs;
    for (ZrLinkedListItem* at = item->AttributeRights().First(); at != nullptr; at = at->Next())
      attrs.push_back(dynamic_cast<ZrClientAttrRight*>(at));
    for (ZrClientAttrRight* attr : attrs) {
      text += " " + N(attr->Rights().Word()) + ":";
      text += attr->GetQuery() != nullptr ? Words(attr->GetQuery()) : std::string("none ");
      text += attr->GetTree() != nullptr ? "tree" : "no tree";
    }
    if (!attrs.empty() && attrs[0]->Shared() != nullptr) {
      {
        ZrClientClassRight copy(*item);
        auto* copied = dynamic_cast<ZrClientAttrRight*>(copy.AttributeRights().First());
        text += " | copy " + N(copied != nullptr && copied->GetTree() == attrs[0]->GetTree());
        text += " count " + N(attrs[0]->Shared()->Count());
      }
      text += " " + N(attrs[0]->Shared()->Count());
    }
    for (ZrAttributeRight* right : rights) right->Forget(nullptr, nullptr);
    carl->Forget(nullptr, nullptr);
    return text;
  });
  EXPECT_EQ(out, "enable 0 add 0 0 0 -2003 | flags 0 | 3:AND m79.0>=4 m79.0<=5 tree"
                 " 4:NOT AND m79.0>=4 m79.0<=5 tree 7:none no tree | copy 1 count 2 1");
}

// The rights of carl on groups, or on users (the base class of groups): a
// class right (none when it grants nothing) and an attribute right over the
// ids 4 to 5 (none when it grants nothing).
struct CarlsRights {
  unsigned short read, update, del;
  unsigned short attrRead, attrUpdate, attrDel;
  unsigned short negated;
  char type;
  bool onUsers = false;
  bool HasClassRight() const { return read + update + del != 0; }
  bool HasAttributeRight() const { return attrRead + attrUpdate + attrDel != 0; }
};

// A database whose default group grants nothing, with the individual carl
// (id 2) holding `rights` and the groups named (ids from 3 on), whose
// references go to `refs`. The codes of the enable and the stores.
std::string MakeCarlAndGroups(const std::string& dir, const std::vector<const char*>& names, const CarlsRights& rights,
                              std::vector<ZrRef>& refs) {
  Database db(dir, true);
  std::string text = "enable " + N(db.base.EnableAuthorization(ZrString("secret"), 0, 0, 0));
  ZrIndividual* carl = NewIndividual(&db.base, "carl", "pw");
  text += " carl " + N(carl->Store(FLAT, nullptr, nullptr));
  std::vector<ZrObject*> made;
  for (const char* name : names) {
    ZrGroup* group = NewGroup(&db.base, name);
    text += " " + N(group->Store(FLAT, nullptr, nullptr));
    ZrRef ref;
    group->GetRef(ref);
    refs.push_back(ref);
    made.push_back(group);
  }
  ZrClassId groups = rights.onUsers ? kUsers : kGroups;
  if (rights.HasClassRight())
    text += " " + N(StoreClassRight(&db.base, carl, groups, rights.read, rights.update, rights.del, made));
  if (rights.HasAttributeRight()) {
    short from = 4, to = 5;
    auto* right = new ZrAttributeRight(carl, groups, kUsers, kUserIdMember, rights.type, &from, &to, rights.negated,
                                       rights.attrRead, rights.attrUpdate, rights.attrDel);
    right->Assign(&db.base, nullptr);
    carl->AddRight(right);
    made.push_back(right);
    text += " " + N(right->Store(FLAT, nullptr, nullptr));
  }
  text += " " + N(carl->Store(FLAT, nullptr, nullptr));
  made.push_back(carl);
  for (ZrObject* object : made) object->Forget(nullptr, nullptr);
  return text;
}

// Loads the group of refs[i] (id i + 3): " id:code" goes to `text`; the
// group with a link, or null when the load failed.
ZrObject* LoadGroup(ZrMgr* mgr, ZrBase* base, const std::vector<ZrRef>& refs, size_t i, std::string& text) {
  ZrObject* object = nullptr;
  ZrRef ref = refs[i];
  const int loaded = mgr->Get(&object, ref, base, nullptr, nullptr, nullptr, nullptr, 0);
  text += " " + N(static_cast<long>(i) + 3) + ":" + N(loaded);
  if (loaded == 0) return object;
  if (object != nullptr) mgr->GiveBack(object, base);
  return nullptr;
}

// A user's access to single groups under a class right and an attribute
// right over the groups' ids 4 to 5: the groups with ids 3 to 6 loaded by
// the user and, when loaded, updated and deleted. Inside the range the
// attribute right's flags widen the class right, outside it the class
// right alone counts; a negated range widens outside it; an attribute
// right of an invalid basic type widens nothing. Rights on the base class
// cover the groups, the range compiled for the base class.
TEST(StoredUsers, AttributeRightsWidenTheClassRightForObjectsInTheirRange) {
  struct Case {
    const char* name;
    CarlsRights rights;
    const char* expected;  // per group id: load, store and delete
  };
  const Case cases[] = {
      {"update", {1, 0, 0, 0, 1, 0, 0, kZrTypeShort}, "3:0,-2310,-2310 4:0,0,-2310 5:0,0,-2310 6:0,-2310,-2310"},
      {"delete", {1, 0, 0, 0, 0, 1, 0, kZrTypeShort}, "3:0,-2310,-2310 4:0,-2310,0 5:0,-2310,0 6:0,-2310,-2310"},
      {"all", {1, 0, 0, 1, 1, 1, 0, kZrTypeShort}, "3:0,-2310,-2310 4:0,0,0 5:0,0,0 6:0,-2310,-2310"},
      {"negated", {1, 0, 0, 0, 1, 0, 1, kZrTypeShort}, "3:0,0,-2310 4:0,-2310,-2310 5:0,-2310,-2310 6:0,0,-2310"},
      {"no class right", {0, 0, 0, 1, 1, 0, 0, kZrTypeShort}, "3:-2310 4:0,0,-2310 5:0,0,-2310 6:-2310"},
      {"invalid type", {1, 0, 0, 1, 1, 1, 0, 50}, "3:0,-2310,-2310 4:0,-2310,-2310 5:0,-2310,-2310 6:0,-2310,-2310"},
      {"class right alone", {1, 1, 0, 0, 0, 0, 0, kZrTypeShort}, "3:0,0,-2310 4:0,0,-2310 5:0,0,-2310 6:0,0,-2310"},
      {"base class", {1, 0, 0, 0, 1, 0, 0, kZrTypeShort, true}, "3:0,-2310,-2310 4:0,0,-2310 5:0,0,-2310 6:0,-2310,-2310"},
  };
  for (const Case& c : cases) {
    std::string out = InRuntime([&c](const std::string& dir) {
      std::vector<ZrRef> refs;
      std::string text = MakeCarlAndGroups(dir, {"g3", "g4", "g5", "g6"}, c.rights, refs);
      Database db(dir, false, 2, "carl", "pw");
      text += " | carl " + N(db.result) + " |";
      ZrMgr* mgr = db.Admin()->GetZrMgr();
      for (size_t i = 0; i < refs.size(); ++i) {
        ZrObject* object = LoadGroup(mgr, &db.base, refs, i, text);
        if (object != nullptr) {
          text += "," + N(object->Store(FLAT, nullptr, nullptr));
          text += "," + N(object->Delete(FLAT, nullptr, nullptr));
        }
        if (object != nullptr) mgr->GiveBack(object, &db.base);
      }
      return text;
    });
    const std::string made = c.rights.HasClassRight() && c.rights.HasAttributeRight() ? " 0 0 0" : " 0 0";
    EXPECT_EQ(out, "enable 0 carl 0 0 0 0 0" + made + " | carl 0 | " + c.expected) << c.name;
  }
}

// Loads the group of refs[i] as LoadGroup does, then locks it READvWRITE,
// WRITEvWRITE and DELETEvWRITE in turn, each granted lock given up again:
// ",code" per lock goes to `text`.
void LoadAndLock(ZrMgr* mgr, ZrBase* base, const std::vector<ZrRef>& refs, size_t i, std::string& text) {
  ZrObject* object = LoadGroup(mgr, base, refs, i, text);
  if (object == nullptr) return;
  for (unsigned short mode : {READvWRITE, WRITEvWRITE, DELETEvWRITE}) {
    ZrLockSpec lock(mode, FLAT);
    const int locked = object->Lock(&lock, nullptr);
    text += "," + N(locked);
    if (locked >= 0) object->Unlock(&lock, nullptr);
  }
  mgr->GiveBack(object, base);
}

// The locks a user takes on a group it has loaded follow the group's own
// rights: a read-only class right widened by an attribute right granting
// update over the ids 4 to 5. Outside the range only read locks are
// granted, inside it write locks too; delete locks nowhere.
TEST(StoredUsers, AttributeRightsDecideTheLocksOnALoadedObject) {
  std::string out = InRuntime([](const std::string& dir) {
    std::vector<ZrRef> refs;
    std::string text = MakeCarlAndGroups(dir, {"g3", "g4"}, {1, 0, 0, 0, 1, 0, 0, kZrTypeShort}, refs);
    Database db(dir, false, 2, "carl", "pw");
    text += " | carl " + N(db.result) + " |";
    ZrMgr* mgr = db.Admin()->GetZrMgr();
    for (size_t i = 0; i < refs.size(); ++i) LoadAndLock(mgr, &db.base, refs, i, text);
    return text;
  });
  EXPECT_EQ(out, "enable 0 carl 0 0 0 0 0 0 | carl 0 | 3:0,0,-2310,-2310 4:0,0,0,-2310");
}

// A case of carl's rights and what they give.
struct RightsCase {
  const char* name;
  CarlsRights rights;
  const char* expected;
};

// Every lock a user takes follows its rights, the first lock on an object
// as well as those on an object it loaded. Groups 3 to 5 are first touched
// by a load with one lock each (READvWRITE, WRITEvWRITE, DELETEvWRITE);
// group 6 is loaded, then locked in the three modes. A read-only class
// right grants read locks and refuses write and delete locks; with update
// the write lock is granted; an attribute right granting update over the
// ids 4 to 5 grants the first write lock on group 4 and none on group 6.
TEST(StoredUsers, AClassRightDecidesEveryLockOfItsUser) {
  const RightsCase cases[] = {
      {"read", {1, 0, 0, 0, 0, 0, 0, kZrTypeShort}, "3:0 4:-2310 5:-2310 6:0,0,-2310,-2310"},
      {"read and update", {1, 1, 0, 0, 0, 0, 0, kZrTypeShort}, "3:0 4:0 5:-2310 6:0,0,0,-2310"},
      {"update over ids 4 to 5", {1, 0, 0, 0, 1, 0, 0, kZrTypeShort}, "3:0 4:0 5:-2310 6:0,0,-2310,-2310"},
  };
  const unsigned short modes[] = {READvWRITE, WRITEvWRITE, DELETEvWRITE};
  for (const RightsCase& c : cases) {
    std::string out = InRuntime([&c, &modes](const std::string& dir) {
      std::vector<ZrRef> refs;
      std::string text = MakeCarlAndGroups(dir, {"g3", "g4", "g5", "g6"}, c.rights, refs);
      Database db(dir, false, 2, "carl", "pw");
      text += " | carl " + N(db.result) + " |";
      ZrMgr* mgr = db.Admin()->GetZrMgr();
      for (size_t i = 0; i < 3; ++i) {
        ZrLockSpec lock(modes[i], FLAT);
        ZrObject* object = nullptr;
        ZrRef ref = refs[i];
        const int loaded = mgr->Get(&object, ref, &db.base, &lock, nullptr, nullptr, nullptr, 0);
        text += " " + N(static_cast<long>(i) + 3) + ":" + N(loaded);
        if (object != nullptr && loaded >= 0) object->Unlock(&lock, nullptr);
        if (object != nullptr) mgr->GiveBack(object, &db.base);
      }
      LoadAndLock(mgr, &db.base, refs, 3, text);
      return text;
    });
    const std::string made = c.rights.HasAttributeRight() ? " 0 0 0" : " 0 0";
    EXPECT_EQ(out, "enable 0 carl 0 0 0 0 0" + made + " | carl 0 | " + c.expected) << c.name;
  }
}

// A check-out's transaction lock needs the user's rights as every lock
// does: group 3 checked out with a read lock, group 4 with a write lock. A
// read-only class right refuses the write lock; an update right grants it.
TEST(StoredUsers, ACheckOutsLockNeedsTheUsersRight) {
  const RightsCase cases[] = {
      {"read", {1, 0, 0, 0, 0, 0, 0, kZrTypeShort}, "3:0 4:-2310"},
      {"read and update", {1, 1, 0, 0, 0, 0, 0, kZrTypeShort}, "3:0 4:0"},
  };
  for (const RightsCase& c : cases) {
    std::string out = InRuntime([&c](const std::string& dir) {
      std::vector<ZrRef> refs;
      std::string text = MakeCarlAndGroups(dir, {"g3", "g4"}, c.rights, refs);
      Database db(dir, false, 2, "carl", "pw");
      text += " | carl " + N(db.result) + " |";
      ZrMgr* mgr = db.Admin()->GetZrMgr();
      const unsigned short modes[] = {READvWRITE, WRITEvWRITE};
      for (size_t i = 0; i < 2; ++i) {
        ZrBucket* bucket = nullptr;
        ZrRef ref = refs[i];
        const int found = mgr->GetBucket(ref.classId, bucket, 1);
        auto* local = dynamic_cast<ZrLocalBucket*>(bucket);
        ZrLockSpec lock(modes[i], FLAT);
        const int checked =
            found == 0 && local != nullptr ? local->CheckOutObject(ref, &lock, ZrString("ws")) : found;
        text += " " + N(static_cast<long>(i) + 3) + ":" + N(checked);
      }
      return text;
    });
    EXPECT_EQ(out, "enable 0 carl 0 0 0 0 0 | carl 0 | " + std::string(c.expected)) << c.name;
  }
}

namespace {

// The names of the references a container of on-demand references holds,
// in its order, from `names`; "?" for a reference not among them.
std::string Named(ZrBasicContainer& container, const std::vector<std::pair<ZrRef, std::string>>& names) {
  std::string text;
  std::unique_ptr<ZrBasicIterator> at(container.Begin());
  for (; at != nullptr && at->NotDone(); at->Next()) {
    const ZrRef& ref = static_cast<ZrOnDemand*>(at->Current())->GetRef();
    std::string name = "?";
    for (const auto& [known, called] : names)
      if (known.id.low == ref.id.low && known.id.high == ref.id.high && known.classId.number == ref.classId.number)
        name = called;
    text += (text.empty() ? "" : ",") + name;
  }
  return text;
}

// Destroys the on-demand references a container holds and empties it.
void Empty(ZrBasicContainer& container) {
  std::unique_ptr<ZrBasicIterator> at(container.Begin());
  for (; at != nullptr && at->NotDone(); at->Next()) static_cast<ZrOnDemand*>(at->Current())->~ZrOnDemand();
  container.Clear();
}

// Compare operators of a member comparison: equal or greater, equal or less.
const unsigned short kAtLeast = 5, kAtMost = 3;

struct ListPool : ZrMemPool {
  using ZrMemPool::ZrMemPool;
  ~ListPool() { DeallocateBuffers(); }
};

}  // namespace

// The query over a list of on-demand references to users, with no
// evaluator installed by the process: of the individuals carl (id 2) and
// dora (3) and the groups g4 to g6 (ids 4 to 6) the list holds carl, dora,
// g4 and g6, and a class right (a class outside the users). A query over
// the users selects among individuals and groups alike, one over the groups
// or the individuals among those alone, and a query put on the groups
// narrows one over the users to them. The result gets the list's base. A
// class the dictionary does not know answers -2999, an empty list 0.
TEST(StoredUsers, AListOfUserReferencesIsQueriedOverTheClassAndItsDerivedClasses) {
  std::string out = InRuntime([](const std::string& dir) {
    Database db(dir, true);
    std::string text = "enable " + N(db.base.EnableAuthorization(ZrString("secret"), 0, 0, 0)) + " store";
    std::vector<ZrObject*> made;
    std::vector<std::pair<ZrRef, std::string>> names;
    auto named = [&names](ZrObject* object, const char* name) {
      ZrRef ref;
      object->GetRef(ref);
      names.emplace_back(ref, name);
    };
    ZrIndividual* carl = NewIndividual(&db.base, "carl", "pw");
    ZrObject* users[] = {carl, NewIndividual(&db.base, "dora", "pw"), NewGroup(&db.base, "g4"),
                         NewGroup(&db.base, "g5"), NewGroup(&db.base, "g6")};
    const char* userNames[] = {"carl", "dora", "g4", "g5", "g6"};
    for (size_t i = 0; i < 5; ++i) {
      text += " " + N(users[i]->Store(FLAT, nullptr, nullptr));
      named(users[i], userNames[i]);
      made.push_back(users[i]);
    }
    text += " " + N(StoreClassRight(&db.base, carl, kGroups, 1, 0, 0, made));
    named(made.back(), "right");

    ListPool pool{ZrBasicList::NodeSizeFor(sizeof(ZrOnDemand))};
    ZrBasicList source(&pool);
    source.Assign(&db.base);
    ZrBasicArray result(sizeof(ZrOnDemand), 0);
    text += " | empty " + N(source.Query(&db.base, nullptr, &result, kUsers));
    for (const char* name : {"carl", "dora", "g4", "g6", "right"}) {
      for (const auto& [ref, called] : names) {
        if (called != name) continue;
        void* data = nullptr;
        ZrBasicNode* node = nullptr;
        if (source.PrepareInsert(data, node, nullptr) != 0) return text + " no room";
        new (data) ZrOnDemand(db.base.CurrentTransactionResource(), ref);
        source.PostInsert(node);
        source.IncrLength(1);
      }
    }
    text += " list " + Named(source, names);

    const ZrClassId individuals(ZR_CLASS_INDIVIDUAL, 0);
    struct Case {
      const char* name;
      ZrClassId over;
      const ZrClassId* putOn;  // the class the query is put on, none when null
      unsigned short op;
      short id;
    } cases[] = {
        {"users id>=3", kUsers, nullptr, kAtLeast, 3},
        {"users id<=4", kUsers, nullptr, kAtMost, 4},
        {"groups id>=3", kGroups, nullptr, kAtLeast, 3},
        {"individuals id>=3", individuals, nullptr, kAtLeast, 3},
        {"users put on groups id<=6", kUsers, &kGroups, kAtMost, 6},
        {"unknown class", ZrClassId(900, 0), nullptr, kAtLeast, 0},
    };
    for (const Case& c : cases) {
      std::unique_ptr<ZrQuery> query(c.putOn != nullptr ? new ZrGenericQuery(&db.base, c.putOn, ZrPrefixQuery, 0)
                                                         : new ZrQuery(&db.base, ZrPrefixQuery, 0));
      short id = c.id;
      const int put = query->PutMember(kUsers, kUserIdMember, kZrTypeShort, 1, &id, c.op, 0, 0);
      ZrBasicArray found(sizeof(ZrOnDemand), 0);
      const int answer = source.Query(nullptr, query.get(), &found, c.over);
      text += std::string(" | ") + c.name + " " + N(put) + " " + N(answer) + ":" + Named(found, names) +
              (found.GetBase() == &db.base ? "" : " no base");
      Empty(found);
    }
    Empty(source);
    for (ZrObject* object : made) object->Forget(nullptr, nullptr);
    return text;
  });
  EXPECT_EQ(out, "enable 0 store 0 0 0 0 0 0 | empty 0 list carl,dora,g4,g6,right"
                 " | users id>=3 0 0:dora,g4,g6 | users id<=4 0 0:carl,dora,g4 | groups id>=3 0 0:g4,g6"
                 " | individuals id>=3 0 0:dora | users put on groups id<=6 0 0:g4,g6"
                 " | unknown class 0 -2999:");
}
