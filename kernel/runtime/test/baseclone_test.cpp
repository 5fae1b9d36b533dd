// Clones of a real database, each case in a child process with the
// runtime started: what a clone takes over (dictionary, users, base
// directory, next surrogate) and what it leaves (the objects), the refusal
// of an existing target, a failed clone that leaves no files and a refused
// one that leaves the database of its name; the extent check of an open and
// a creation.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loginas.h"
#include "numberedextent.h"
#include "runtimechild.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrallset.h"
#include "zrbuckl.h"
#include "kerneldb.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrconfig.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrparset.h"
#include "zrroot.h"
#include "zrrights.h"
#include "zrrootblk.h"
#include "zrsysclass.h"
#include "zrsysclassids.h"
#include "zrint64.h"
#include "zrtransaction.h"
#include "zruser.h"

namespace {

std::string N(long value) { return std::to_string(value); }
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? std::string(s.StrGet()) : std::string(); }


// "name:id" of every stored user of a class, in extent order; then the
// walk's end code.
std::string Users(ZrBase* base, unsigned short number) {
  std::string text;
  NumberedExtent extent(base, number);
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    if (auto* user = dynamic_cast<ZrUser*>(object)) text += Text(user->GetLoginName()) + ":" + N(user->GetUserId()) + " ";
    extent.Unget(object, nullptr, nullptr);
  }
  return text + N(r);
}

// The administrator and its group, which may read and write the users,
// their rights and the workspace records. A database that holds them asks
// every open for a login.
int StoreUsers(ZrBase* base) {
  ZrTransaction* transaction = nullptr;
  ZrString group("KELVOSUTEAMS"), login("KELVOSU"), password("pw"), real("");
  auto* staff = new ZrGroup(group, -2, real);
  auto* anna = new ZrIndividual(login, -1, password, real);
  int result = staff->Assign(base, transaction);
  if (result >= 0) result = anna->Assign(base, transaction);
  std::vector<ZrClassRight*> rights;
  for (uint16_t number : {ZR_CLASS_RIGHT, ZR_CLASS_USER, ZR_CLASS_PERS_WORKSPACE}) {
    ZrClassId id(number, 0);
    rights.push_back(new ZrClassRight(staff, id, 1, 1, 1));
    if (result >= 0) result = rights.back()->Assign(base, transaction);
    if (result >= 0) result = staff->AddRight(rights.back());
    if (result >= 0) result = rights.back()->Store(FLAT, nullptr, nullptr);
  }
  if (result >= 0) result = anna->AddToGroup(staff);
  if (result >= 0) result = anna->Store(FLAT, nullptr, nullptr);
  if (result >= 0) result = staff->Store(FLAT, nullptr, nullptr);
  for (ZrClassRight* right : rights) right->Forget(nullptr, nullptr);
  anna->Forget(nullptr, nullptr);
  staff->Forget(nullptr, nullptr);
  return result;
}

// A stored object that is not a user: a workspace record.
int StoreOther(ZrBase* base) {
  ZrTransaction* transaction = nullptr;
  ZrDateTime id;
  id.Now();
  auto* record = new ZrPersistentWorkspace(id, ZrString("other"), ZrString("LOCAL"), ZrString("someone"));
  int result = record->Assign(base, transaction);
  if (result >= 0) result = record->Store(static_cast<ZrDepthMode>(3), nullptr, nullptr);
  record->Forget(nullptr, nullptr);
  return result;
}

// The number of objects of a class.
int Count(ZrBase* base, unsigned short number) {
  int count = 0;
  NumberedExtent extent(base, number);
  ZrObject* object = nullptr;
  for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
       r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    ++count;
    extent.Unget(object, nullptr, nullptr);
  }
  return count;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The names in a directory, sorted, without "." and "..".
std::string Listing(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}

}  // namespace

TEST(BaseClone, ACloneOpensWithTheDictionaryUsersAndBaseDirectoryOfItsSourceAndNoOtherObjects) {
  // The source is made once; it is cloned without a transaction behaviour
  // and with one, where the users go in a transaction over both bases.
  TempDir shared;
  const std::string dir = shared.path();
  std::string made = InRuntime([&](const std::string&) {
    KernelDatabase db(dir);
    std::string text = "open " + N(db.result);
    text += " users " + N(StoreUsers(&db.base)) + " other " + N(StoreOther(&db.base));
    // The source refers to another database: its directory numbers it.
    short number = 0;
    text += " id " + N(db.base.GetBaseDirectory().GetId(ZrString("LOCAL"), ZrString("elsewhere"), number, &db.base, 1));
    return text + ":" + N(number);
  });
  ASSERT_EQ(made, "open 0 users 0 other 0 id 0:1");
  for (ZrTransactionBehavior behaviour : {ZrNoTransactionBehavior, ZrMultipleTransactions}) {
    std::string out = InRuntime(behaviour, [&](const std::string&) {
      ZrSetObjectRegistry(ZrMgr::ObjectDoor());
      // The source holds the administrator: its open logs in.
      LoginAs login("KELVOSU", "pw");
      ZrClassDict dict;
      ZrBase base;
      std::string text = "open " + N(dict.Connect(ZrString("LOCAL")));
      text += N(dict.Open(ZrString((dir + "/dict").c_str()), 4, nullptr, 0));
      text += N(base.Connect(ZrString("LOCAL")));
      text += N(base.Open(ZrString((dir + "/db").c_str()), 2, &dict, 0));
      ZrInt64 before;
      text += " id " + N(base.GenerateUniqueId(before));
      const std::string copy = dir + "/copy" + N(behaviour);
      text += " | clone " + N(base.Clone(ZrString(copy.c_str()), 0, nullptr));
      text += " files " + N(Exists(copy + "/objects.dat"));
      // Released again: nobody holds the clone open.
      text += " listed " + N(ZrBase::ZARN()->IsOpen(ZrString(copy.c_str()), nullptr));
      // The clone holds the users: its open logs in, and the user's rights
      // are found through the references the copies carry.
      ZrBase clone;
      text += " | open " + N(clone.Connect(ZrString("LOCAL")));
      text += N(clone.Open(ZrString(copy.c_str()), 2, &dict, 0));
      text += " dictionary " + N(Text(clone.GetLogicalDictName()) == dir + "/dict");
      text += " groups " + Users(&clone, ZR_CLASS_GROUP) + " individuals " + Users(&clone, ZR_CLASS_INDIVIDUAL);
      text += " other " + N(Count(&clone, ZR_CLASS_PERS_WORKSPACE)) + N(Count(&base, ZR_CLASS_PERS_WORKSPACE));
      ZrString server, name;
      const int named = clone.GetBaseDirectory().GetNames(1, server, name);
      text += " directory " + N(named) + " " + Text(server) + " " + Text(name);
      // Identifiers handed out in the clone follow those of its source.
      ZrInt64 unique;
      text += " next " + N(clone.GenerateUniqueId(unique));
      text += N(unique.GetHigh() > before.GetHigh() || (unique.GetHigh() == before.GetHigh() && unique.GetLow() > before.GetLow()));
      clone.Close();
      // The source keeps its users.
      text += " | source " + Users(&base, ZR_CLASS_INDIVIDUAL);
      // A target that exists is refused and left as it is.
      text += " | again " + N(base.Clone(ZrString(copy.c_str()), 0, nullptr));
      text += " files " + N(Exists(copy + "/objects.dat"));
      base.Close();
      dict.Close();
      return text;
    });
    EXPECT_EQ(out,
              "open 0000 id 0 | clone 0 files 1 listed 0 | open 00 dictionary 1"
              " groups KELVOSUTEAMS:-2 -2005 individuals KELVOSU:-1 -2005 other 01 directory 0 LOCAL elsewhere next 01"
              " | source KELVOSU:-1 -2005 | again -2035 files 1")
        << behaviour;
  }
}

TEST(BaseClone, AFailedCloneLeavesNoFilesBehind) {
  std::string out = InRuntime([](const std::string& dir) {
    KernelDatabase db(dir);
    std::string text = "open " + N(db.result) + " users " + N(StoreUsers(&db.base));
    const std::string before = Listing(dir);
    // The clone's database opens read-only, so that nothing can be written
    // into it after its creation.
    const std::string copy = dir + "/copy";
    const ZrString section[] = {ZrString("databases"), ZrString(copy.c_str()), ZrString("")};
    ZrBase::ZARN()->GetConfig()->Set(ZrString("readOnly"), static_cast<unsigned short>(1), section);
    const int cloned = db.base.Clone(ZrString(copy.c_str()), 0, nullptr);
    text += " clone " + N(cloned < 0);
    text += " files " + N(Exists(copy)) + " same " + N(Listing(dir) == before);
    text += " listed " + N(ZrBase::ZARN()->IsOpen(ZrString(copy.c_str()), nullptr));
    // Nothing is left reserved either: the name can be cloned once it is
    // writable.
    ZrBase::ZARN()->GetConfig()->Set(ZrString("readOnly"), static_cast<unsigned short>(0), section);
    text += " | clone " + N(db.base.Clone(ZrString(copy.c_str()), 0, nullptr));
    return text;
  });
  EXPECT_EQ(out, "open 0 users 0 clone 1 files 0 same 1 listed 0 | clone 0");
}

// A clone onto the name of an existing database whose creation is refused
// before it touches a file answers the refusal and leaves that database
// as it was, objects and all: it is not the clone's to delete.
TEST(BaseClone, ARefusedCloneLeavesTheDatabaseOfThatNameAsItWas) {
  // The refusal: the configuration's "recoveryFile" for the name, or the
  // name reserved by a creation that runs meanwhile.
  struct Case { bool recoveryFile; const char* expected; } cases[] = {
      {true, "open 0 create 0 fill 0000 | clone -2257 | files 1 | open 0 other 1 0"},
      {false, "open 0 create 0 fill 0000 reserve 0 | clone -2212 | files 1 | open 0 other 1 0"},
  };
  for (const Case& c : cases) {
    std::string out = InRuntime([&](const std::string& dir) {
      KernelDatabase db(dir);
      const std::string target = dir + "/t";
      const ZrString name(target.c_str());
      std::string text = "open " + N(db.result) + " create " + N(db.dict.CreateDatabase(name, 0, nullptr));
      ZrBase existing;
      text += " fill " + N(existing.Connect(ZrString("LOCAL")));
      text += N(existing.Open(name, 2, &db.dict, 0));
      text += N(StoreOther(&existing));
      text += N(existing.Close());
      const ZrString section[] = {ZrString("databases"), name, ZrString("")};
      ZrConfig* config = ZrBase::ZARN()->GetConfig();
      if (c.recoveryFile) config->Set(ZrString("recoveryFile"), static_cast<unsigned short>(1), section);
      else text += " reserve " + N(ZrBase::ZARN()->LockBase(&existing));
      text += " | clone " + N(db.base.Clone(name, 0, nullptr));
      if (c.recoveryFile) config->Set(ZrString("recoveryFile"), static_cast<unsigned short>(0), section);
      else ZrBase::ZARN()->UnlockBase(&existing);
      text += " | files " + N(Exists(target + "/objects.dat"));
      text += " | open " + N(existing.Open(name, 2, &db.dict, 0));
      text += " other " + N(Count(&existing, ZR_CLASS_PERS_WORKSPACE));
      text += " " + N(existing.Close());
      return text;
    });
    EXPECT_EQ(out, c.expected) << c.recoveryFile;
  }
}

TEST(BaseClone, ACloneNeedsAnOpenBaseWithADictionary) {
  std::string out = InRuntime([](const std::string& dir) {
    ZrBase connected;
    std::string text = N(connected.Connect(ZrString("LOCAL")));
    text += " " + N(connected.Clone(ZrString((dir + "/copy").c_str()), 0, nullptr));
    text += " " + N(Exists(dir + "/copy"));
    return text;
  });
  EXPECT_EQ(out, "0 -2008 0");
}

TEST(BaseClone, ADatabaseTheDictionaryCreatesOpensAgainAndIsDeletedWithItsRecoveryFiles) {
  std::string out = InRuntime([](const std::string& dir) {
    KernelDatabase db(dir);
    const std::string made = dir + "/made";
    std::string text = "open " + N(db.result);
    text += " create " + N(db.dict.CreateDatabase(ZrString(made.c_str()), 0, nullptr));
    text += " recovery " + N(Exists(made + "/recovery"));
    // The creation keeps no reservation of the name behind it.
    ZrBase base;
    text += " | open " + N(base.Connect(ZrString("LOCAL")));
    text += N(base.Open(ZrString(made.c_str()), 2, &db.dict, 0));
    text += N(base.Close());
    text += " other " + N(db.dict.CreateDatabase(ZrString((dir + "/other").c_str()), 0, nullptr));
    // Its recovery files go with it, and so does its directory.
    text += " | delete " + N(base.Delete(ZrString(made.c_str()), 0, nullptr));
    text += " files " + N(Exists(made));
    return text;
  });
  EXPECT_EQ(out, "open 0 create 0 recovery 1 | open 000 other 0 | delete 0 files 0");
}

namespace {

// Whether the database's extent tree of a class is there: a fresh bucket of
// the class opens it (0) or finds it missing (-2020).
int ExtentOpens(ZrBase* base, ZrClassDict* dict, const ZrClassId& id) {
  ZrMetaType* type = nullptr;
  int result = dict->GetDesc(type, id);
  ZrMetaPersClass* persistent = result == 0 && type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
  if (persistent == nullptr) return result < 0 ? result : -1;
  ZrLocalBucket bucket(persistent, base);
  // The tree is closed again through its service; the service itself
  // stays with the database.
  result = bucket.OpenExtentIndex();
  bucket.CloseIndexTree();
  return result;
}

}  // namespace

// An open finds the extent tree of the root class missing and builds it
// again; the database then stores and finds objects as before.
TEST(BaseIndexes, AnOpenBuildsAMissingExtentOfTheRootClass) {
  std::string out = InRuntime([](const std::string& dir) {
    KernelDatabase db(dir);
    std::string text = "open " + N(db.result);
    ZrBucket* bucket = nullptr;
    text += " bucket " + N(db.base.GetAdmin()->GetBucket(ZrClassId(0, 0), bucket));
    auto* root = dynamic_cast<ZrLocalBucket*>(bucket);
    text += " drop " + N(root != nullptr ? root->DropIndexTrees() : -1);
    text += " gone " + N(ExtentOpens(&db.base, &db.dict, ZrClassId(0, 0)));
    text += " close " + N(db.base.Close());
    text += " | reopen " + N(db.base.Open(ZrString((dir + "/db").c_str()), 2, &db.dict, 0));
    text += " there " + N(ExtentOpens(&db.base, &db.dict, ZrClassId(0, 0)));
    text += " users " + N(StoreUsers(&db.base));
    text += " " + Users(&db.base, ZR_CLASS_USER);
    return text;
  });
  EXPECT_EQ(out, "open 0 bucket 0 drop 0 gone -2020 close 0 | reopen 0 there 0 users 0 KELVOSUTEAMS:-2 KELVOSU:-1 -2005");
}

// Without "createAllIndexes" a new database still gets the extents of the
// root class and of the users.
TEST(BaseIndexes, ACreationWithoutAllIndexesBuildsTheRootAndUserExtents) {
  std::string out = InRuntime([](const std::string& dir) {
    ZrBase::ZARN()->GetConfig()->Set(ZrString("createAllIndexes"), static_cast<unsigned short>(0), nullptr);
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    ZrClassDict dict;
    ZrBase base;
    const ZrString name((dir + "/db").c_str());
    int result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Create(ZrString((dir + "/dict").c_str()), 4, 0, nullptr);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    std::string text = "dict " + N(result);
    text += " create " + N(base.Create(name, ZrString(""), &dict, nullptr));
    text += " root " + N(ExtentOpens(&base, &dict, ZrClassId(0, 0)));
    text += " user " + N(ExtentOpens(&base, &dict, ZrClassId(ZR_CLASS_USER, 0)));
    text += " close " + N(base.Close());
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "dict 0 create 0 root 0 user 0 close 0");
}

// The dictionary converts a database of an older root format through a
// base of its own: the database opens again in the newest format; a
// database that is not there gives -2031.
TEST(DictionaryConvert, AnOlderDatabaseIsBroughtToTheNewestFormat) {
  std::string out = InRuntime([](const std::string& dir) {
    KernelDatabase db(dir);
    const ZrString name((dir + "/db").c_str());
    std::string text = "open " + N(db.result) + " close " + N(db.base.Close());
    auto format = [&](uint32_t older) {
      ZrBase reader;
      reader.Connect(ZrString("LOCAL"));
      const int opened = reader.Open(name, 4, &db.dict, 0);
      if (opened != 0) return "E" + N(opened);
      auto* admin = dynamic_cast<ZrLocalAdmin*>(reader.GetAdmin());
      ZrRootBlock* root = admin != nullptr ? admin->GetRootBlock() : nullptr;
      std::string found = root != nullptr ? N(root->GetFormat()) : "-";
      if (root != nullptr && older != 0) {
        root->SetFormat(older, older);
        root->Flush();
      }
      reader.Close();
      return found;
    };
    text += " format " + format(1297);
    text += " older " + format(0);
    text += " convert " + N(db.dict.ConvertDatabase(name, nullptr));
    text += " format " + format(0);
    text += " reopen " + N(db.base.Open(name, 2, &db.dict, 0));
    text += " users " + Users(&db.base, ZR_CLASS_USER);
    text += " missing " + N(db.dict.ConvertDatabase(ZrString((dir + "/none").c_str()), nullptr));
    return text;
  });
  EXPECT_EQ(out, "open 0 close 0 format 2325 older 1297 convert 0 format 2325 reopen 0 users -2005 missing -2031");
}

// A dictionary opened read-only reconnects to its server: the probe finds
// the same dictionary, the dictionary opens again with its class list and
// transaction, leaves reconnect mode, and its database opens with it and
// reads its users, also after a second reconnect. A server that cannot be
// reached fails the reconnect with the probe's error, leaves no reconnect
// state behind and the dictionary open where it was.
TEST(DictionaryReconnect, ADictionaryReopensOnItsServerAndServesItsDatabases) {
  std::string out = InRuntime([](const std::string& dir) {
    KernelDatabase db(dir);
    const ZrString name((dir + "/db").c_str());
    auto step = [](std::string& text, const char* label, int value) {
      text += std::string(" ") + label + " " + N(value);
    };
    std::string text;
    step(text, "open", db.result);
    step(text, "users", StoreUsers(&db.base));
    step(text, "close", db.base.Close());
    step(text, "dclose", db.dict.Close());
    step(text, "dopen", db.dict.Open(ZrString((dir + "/dict").c_str()), 1, nullptr, 0));
    // The database holds the administrator now: its opens log in.
    LoginAs login("KELVOSU", "pw");
    for (int round = 0; round < 2; ++round) {
      text += " |";
      step(text, "reconnect", db.dict.Reconnect(ZrString("LOCAL")));
      step(text, "state", db.dict.GetState());
      step(text, "mode", db.dict.GetReconnectMode());
      step(text, "open", db.base.Open(name, 2, &db.dict, 0));
      text += " " + Users(&db.base, ZR_CLASS_USER);
      step(text, "close", db.base.Close());
    }
    text += " |";
    const int unreachable = db.dict.Reconnect(ZrString("nosuchserver"));
    text += unreachable < 0 ? " failed" : " " + N(unreachable);
    step(text, "mode", db.dict.GetReconnectMode());
    step(text, "state", db.dict.GetState());
    step(text, "again", db.dict.Reconnect(ZrString("LOCAL")));
    return text;
  });
  EXPECT_EQ(out,
            " open 0 users 0 close 0 dclose 0 dopen 0"
            " | reconnect 0 state 2 mode 0 open 0 KELVOSUTEAMS:-2 KELVOSU:-1 -2005 close 0"
            " | reconnect 0 state 2 mode 0 open 0 KELVOSUTEAMS:-2 KELVOSU:-1 -2005 close 0"
            " | failed mode 0 state 2 again 0");
}
