// Tests of opening, creating and closing a database through a base, each
// case in a child process that starts the runtime with a configuration
// file of its own in a fresh temporary directory: a database created with a
// dictionary, closed and opened again; the state checks; the keys that
// change the open mode, fail the open or prefix the physical name; the
// root's sharing of an open base; the login; and a failed open that leaves
// the base connected without administration object and file transaction
// manager.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "tempdir.h"
#include "zradminl.h"
#include "zrconfig.h"
#include "zrdictvers.h"
#include "zrexcept.h"
#include "zrsched.h"
#include "zrlogin.h"
#include "zrrootblk.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrroot.h"

namespace {

std::string N(long value) { return std::to_string(value); }

// Runs the body in a child with the runtime started over `config` (written
// as the configuration file) and the temporary directory's path.
template <typename Body>
std::string InRuntime(const std::string& config, Body body) {
  TempDir dir;
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << config;
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "app", 0) < 0) return std::string("<no runtime>");
    std::string text = body(dir.path());
    DeinitZARN();
    return text;
  });
}

// A dictionary database created in `dir`/dict and left open at the storage
// level (its meta model is not built).
struct Dictionary {
  explicit Dictionary(const std::string& dir) {
    created = dict.Connect(ZrString("LOCAL"));
    if (created == 0) created = dict.baseOpen(ZrString((dir + "/dict").c_str()), 4, 1, &dict, nullptr);
  }
  ~Dictionary() {
    if (dict.GetState() == ZrBaseOpened) dict.ZrBase::Close();
  }
  ZrClassDict dict;
  int created = 0;
};

// Creates the database `name` in `dir` with the dictionary and closes it.
int CreateClosed(const std::string& dir, const char* name, ZrClassDict* dict) {
  ZrBase base;
  int result = base.Connect(ZrString("LOCAL"));
  if (result == 0) result = base.Create(ZrString((dir + "/" + name).c_str()), ZrString(""), dict, nullptr);
  if (result == 0) result = base.Close();
  return result;
}

// The login callback's answers, one per call, and the calls made.
struct LoginScript : ZrLogin {
  std::vector<int> answers;
  int calls = 0;
  int Callback(ZrString& user, ZrString& password, int, const ZrBaseDesc*) override {
    user = "u";
    password = "p";
    int answer = calls < static_cast<int>(answers.size()) ? answers[calls] : 2;
    ++calls;
    return answer;
  }
};

}  // namespace

TEST(BaseOpen, ADatabaseIsCreatedClosedAndOpenedAgain) {
  std::string out = InRuntime("", [](const std::string& dir) {
    Dictionary dictionary(dir);
    std::string text = "dict " + N(dictionary.created);
    ZrBase base;
    text += " connect " + N(base.Connect(ZrString("LOCAL")));
    const ZrString name((dir + "/db").c_str());
    text += " create " + N(base.Create(name, ZrString(""), &dictionary.dict, nullptr));
    text += " state " + N(base.GetState());
    text += " dir " + N(base.GetBaseDirectory().GetNum());
    text += " close " + N(base.Close());
    text += " state " + N(base.GetState());
    text += " admin " + N(base.GetAdmin() != nullptr) + " ftm " + N(base.InternalTransaction() != nullptr);
    text += " close " + N(base.Close());
    text += " open " + N(base.Open(name, 2, &dictionary.dict, 0));
    text += " state " + N(base.GetState()) + " mode " + N(base.GetOpenMode());
    text += " listed " + N(ZrBase::ZARN()->IsOpen(name, nullptr));
    text += " resources " + N(base.GetDefaultTransaction() != nullptr) + N(base.GetNumTransactionResources());
    text += " again " + N(base.Open(name, 2, &dictionary.dict, 0));
    // A referenced database gets number 1 in the stored directory.
    short id = 0;
    text += " id " + N(base.GetBaseDirectory().GetId(ZrString("LOCAL"), ZrString("/x/other"), id, &base, 1));
    text += " " + N(id);
    text += " close " + N(base.Close());
    text += " reopen " + N(base.Open(name, 2, &dictionary.dict, 0));
    ZrString server, other;
    text += " names " + N(base.GetBaseDirectory().GetNames(1, server, other));
    text += std::string(" ") + other.StrGet();
    text += " close " + N(base.Close());
    text += " resources " + N(base.GetNumTransactionResources());
    text += " listed " + N(ZrBase::ZARN()->IsOpen(name, nullptr));
    ZrBase unconnected;
    text += " | unconnected " + N(unconnected.Open(name, 2, &dictionary.dict, 0));
    text += " close " + N(unconnected.Close());
    return text;
  });
  EXPECT_EQ(out,
            "dict 0 connect 0 create 0 state 2 dir 0 close 0 state 1 admin 0 ftm 0 close -2008 open 0 state 2 mode 2 "
            "listed 1 resources 11 again -2007 id 0 1 close 0 reopen 0 names 0 /x/other close 0 resources 0 listed 0 | unconnected -2010 close -2008");
}

TEST(BaseOpen, TheReadOnlyKeyTurnsTheOpenMode) {
  // The key is set after the database was made: -1 leaves it out; the
  // section case names the database by a logical name of its own.
  struct Case {
    int readOnly;
    bool inSection;
    unsigned short requested;
    unsigned short opened;
  } cases[] = {
      {1, false, 2, 1}, {1, false, 20, 17}, {0, false, 1, 2}, {0, false, 17, 20},
      {-1, false, 2, 2}, {-1, false, 1, 1}, {1, true, 2, 1},
  };
  for (const Case& c : cases) {
    std::string out = InRuntime("", [&](const std::string& dir) {
      Dictionary dictionary(dir);
      std::string text = N(CreateClosed(dir, "db", &dictionary.dict));
      ZrConfig* config = ZrBase::ZARN()->GetConfig();
      const ZrString section[] = {"databases", "DB", ""};
      ZrString logical((dir + "/db").c_str());
      if (c.inSection) {
        logical = "DB";
        config->Set(ZrString("name"), ZrString((dir + "/db").c_str()), section);
        config->Set(ZrString("readOnly"), static_cast<unsigned short>(c.readOnly), section);
      } else if (c.readOnly >= 0) {
        config->Set(ZrString("readOnly"), static_cast<unsigned short>(c.readOnly));
      }
      ZrBase base;
      base.Connect(ZrString("LOCAL"));
      text += " " + N(base.Open(logical, c.requested, &dictionary.dict, 0));
      text += " " + N(base.GetOpenMode());
      base.Close();
      return text;
    });
    EXPECT_EQ(out, "0 0 " + N(c.opened)) << c.readOnly << " " << c.requested;
  }
}

TEST(BaseOpen, TheSchedulerRunsWhileTheDatabaseIsOpenAndEventsFlowAfterwards) {
  // -1: the key "disableSchedulerThread" left out.
  for (int disable : {-1, 1}) {
    std::string out = InRuntime("", [&](const std::string& dir) {
      Dictionary dictionary(dir);
      std::string text = N(CreateClosed(dir, "db", &dictionary.dict));
      if (disable >= 0)
        ZrBase::ZARN()->GetConfig()->Set(ZrString("disableSchedulerThread"), static_cast<int32_t>(disable));
      ZrBase base;
      base.Connect(ZrString("LOCAL"));
      ZrExcept* except = base.GetExcept();
      // A close of a base that is only connected leaves delivery as it was.
      except->SetFlags(0);
      text += " " + N(base.Close()) + " " + N(except->GetFlags());
      text += " " + N(base.Open(ZrString((dir + "/db").c_str()), 2, &dictionary.dict, 0));
      text += " delivers " + N(except->GetFlags() & 0x1);
      ZrScheduler* scheduler = base.GetAdmin()->GetScheduler();
      text += " scheduler " + (scheduler != nullptr ? N(scheduler->GetSchedulerState()) : std::string("none"));
      text += " " + N(base.Close()) + " delivers " + N(except->GetFlags() & 0x1);
      return text;
    });
    EXPECT_EQ(out, std::string("0 -2008 0 0 delivers 1 scheduler ") + (disable == 1 ? "none" : "1") +
                       " 0 delivers 1")
        << disable;
  }
}

TEST(BaseOpen, RecoveryFileSetOrAFailedAdminOpenLeaveTheBaseConnected) {
  std::string out = InRuntime("recoveryFile=1\n", [](const std::string& dir) {
    ZrBase base;
    base.Connect(ZrString("LOCAL"));
    std::string text = N(base.Open(ZrString((dir + "/db").c_str()), 2, nullptr, 0));
    text += " " + N(base.GetState()) + " " + N(base.GetAdmin() != nullptr) + " " +
            N(base.InternalTransaction() != nullptr);
    return text;
  });
  EXPECT_EQ(out, "-2257 1 0 0");
  // An old recovery file left in the database fails the open after the
  // file transaction manager was made: it goes too.
  out = InRuntime("", [](const std::string& dir) {
    Dictionary dictionary(dir);
    std::string text = N(CreateClosed(dir, "db", &dictionary.dict));
    mkdir((dir + "/db/recovery").c_str(), 0700);
    std::ofstream(dir + "/db/recovery/objects.dat") << "old";
    ZrBase base;
    base.Connect(ZrString("LOCAL"));
    text += " " + N(base.Open(ZrString((dir + "/db").c_str()), 2, &dictionary.dict, 0));
    text += " " + N(base.GetState()) + " " + N(base.GetAdmin() != nullptr) + " " +
            N(base.InternalTransaction() != nullptr);
    return text;
  });
  EXPECT_EQ(out, "0 -2252 1 0 0");
  out = InRuntime("", [](const std::string& dir) {
    Dictionary dictionary(dir);
    ZrBase base;
    base.Connect(ZrString("LOCAL"));
    // No database there: the administration object's open fails.
    int result = base.Open(ZrString((dir + "/none").c_str()), 2, &dictionary.dict, 0);
    std::string text = result < 0 ? "failed" : N(result);
    text += " " + N(base.GetState()) + " " + N(base.GetAdmin() != nullptr) + " " +
            N(base.InternalTransaction() != nullptr);
    // A name of more than 260 characters is a name like any other: its
    // open fails as the missing database's does. One longer than the
    // system's longest path is refused, not cut.
    std::string deepName = dir;
    while (deepName.size() < 300) deepName += "/" + std::string(50, 'd');
    const int deep = base.Open(ZrString(deepName.c_str()), 2, &dictionary.dict, 0);
    text += " " + std::string(deep == result ? "as-missing" : N(deep));
    std::string longName = dir;
    while (longName.size() <= PATH_MAX) longName += "/" + std::string(50, 'x');
    text += " " + N(base.Open(ZrString(longName.c_str()), 2, &dictionary.dict, 0));
    text += " " + N(base.Create(ZrString(longName.c_str()), ZrString(""), &dictionary.dict, nullptr));
    text += " " + N(base.GetState());
    // A base that a creation has reserved does not open.
    const ZrString name((dir + "/none").c_str());
    ZrBase creating;
    creating.Connect(ZrString("LOCAL"));
    creating.SetPhysicalName(name);
    ZrBase::ZARN()->LockBase(&creating);
    text += " " + N(base.Open(name, 2, &dictionary.dict, 0)) + " " + N(base.InternalTransaction() != nullptr);
    ZrBase::ZARN()->UnlockBase(&creating);
    return text;
  });
  EXPECT_EQ(out, "failed 1 0 0 as-missing -2019 -2019 1 -2212 0");
}

TEST(BaseOpen, TheDefaultDatabasePathPrefixesRelativeNames) {
  std::string out = InRuntime("defaultDatabasePath=/d\n", [](const std::string&) {
    struct Case {
      const char* logical;
      int flags;
    } cases[] = {{"rel", 0}, {"/abs/x", 0}, {"rel", ZR_MAP_NO_DEFAULT_PATH}, {"rel?opt", 0}};
    std::string text;
    for (const Case& c : cases) {
      ZrString name, physical;
      _ZrBaseMapLogicalToPhysical(ZrString(c.logical), name, physical, ZrCommLocal, c.flags, ZrString("ZARN"));
      text += std::string(name.StrGet()) + ";";
    }
    return text;
  });
  EXPECT_EQ(out, "/d/rel;/abs/x;rel;/d/rel?opt;");
  // The open maps the name before the first "?" and makes it absolute;
  // open mode bit 0x400 forbids the prefix (the name then stays relative
  // to the directory the process started in).
  out = InRuntime("", [](const std::string& dir) {
    Dictionary dictionary(dir);
    std::string text = N(CreateClosed(dir, "db", &dictionary.dict));
    ZrConfig* config = ZrBase::ZARN()->GetConfig();
    config->Set(ZrString("defaultDatabasePath"), ZrString(dir.c_str()));
    ZrBase base;
    base.Connect(ZrString("LOCAL"));
    text += " " + N(base.Open(ZrString("db?x=1"), 2, &dictionary.dict, 0));
    text += " " + std::string(base.GetDbName().StrGet() + dir.size());
    text += " " + std::string(base.GetLogicalName().StrGet());
    base.Close();
    text += " " + N(base.Open(ZrString("db"), 2 | 0x400, &dictionary.dict, 0) < 0);
    text += " " + N(base.GetOpenMode());
    return text;
  });
  EXPECT_EQ(out, "0 0 /db db?x=1 1 2");
}

TEST(BaseOpen, TheRootSharesAnOpenBaseByLinkCount) {
  std::string out = InRuntime("", [](const std::string& dir) {
    Dictionary dictionary(dir);
    std::string text = N(CreateClosed(dir, "db", &dictionary.dict));
    ZrRoot* root = ZrBase::ZARN();
    const ZrString name((dir + "/db").c_str());
    ZrBase* first = nullptr;
    ZrBase* second = nullptr;
    text += " " + N(root->GetBase(ZrString("LOCAL"), name, first, 2, &dictionary.dict));
    text += " " + N(root->GetBase(ZrString("LOCAL"), name, second, 2, &dictionary.dict));
    text += first == second ? " same" : " different";
    text += " " + N(root->UngetBase(second));
    text += " " + N(first->GetState());
    text += " " + N(root->UngetBase(first));
    text += " " + N(root->IsOpen(name, nullptr));
    return text;
  });
  EXPECT_EQ(out, "0 1 2 same 1 2 0 0");
}

TEST(BaseOpen, ARefusedLoginClosesTheBase) {
  // A database that holds an individual asks for a login on every open:
  // the callback's answers decide. 2 gives up at once; 6 before any
  // attempt gives up too; a refused attempt asks again.
  struct Case {
    std::vector<int> answers;
    int result;
    int calls;
  } cases[] = {{{2}, -2309, 1}, {{6}, -2309, 1}, {{1, 2}, -2309, 2}};
  for (const Case& c : cases) {
    std::string out = InRuntime("", [&](const std::string& dir) {
      ZrSetObjectRegistry(ZrMgr::ObjectDoor());
      ZrClassDict dict;
      int made = dict.Connect(ZrString("LOCAL"));
      if (made == 0) made = dict.Create(ZrString((dir + "/dict").c_str()), 4, 0, nullptr);
      std::string text = N(made == 0 ? CreateClosed(dir, "db", &dict) : made);
      {
        ZrBase base;
        base.Connect(ZrString("LOCAL"));
        base.Open(ZrString((dir + "/db").c_str()), 2, &dict, 0);
        text += " " + N(base.EnableAuthorization(ZrString("secret"), 1, 0, 0));
        base.Close();
      }
      LoginScript script;
      script.answers = c.answers;
      ZrLogin* previous = ZrBase::ZARN()->RegisterLoginCallback(&script);
      ZrBase base;
      base.Connect(ZrString("LOCAL"));
      text += " " + N(base.Open(ZrString((dir + "/db").c_str()), 2, &dict, 0));
      text += " " + N(base.GetState()) + " " + N(script.calls) + " " + N(base.GetAdmin() != nullptr);
      ZrBase::ZARN()->RegisterLoginCallback(previous);
      dict.Close();
      return text;
    });
    EXPECT_EQ(out, "0 0 " + N(c.result) + " 1 " + N(c.calls) + " 0");
  }
}

TEST(BaseOpen, DictionaryVersionsOfAClosedBaseComeFromAReadOnlyOpen) {
  std::string out = InRuntime("", [](const std::string& dir) {
    Dictionary dictionary(dir);
    std::string text = N(CreateClosed(dir, "db", &dictionary.dict));
    ZrBase base;
    base.Connect(ZrString("LOCAL"));
    text += " " + N(base.Open(ZrString((dir + "/db").c_str()), 2, &dictionary.dict, 0));
    ZrDictVersInfo open;
    text += " " + N(base.GetDictVersInfo(open));
    text += " " + N(base.Close());
    ZrDictVersInfo closed;
    closed.version1 = 77;
    text += " " + N(base.GetDictVersInfo(closed));
    text += " " + N(closed == open) + " " + N(base.GetState()) + " " + N(base.GetRunningMode());
    text += " " + N(ZrBase::ZARN()->IsOpen(ZrString((dir + "/db").c_str()), nullptr));
    return text;
  });
  EXPECT_EQ(out, "0 0 0 0 0 1 1 0 0");
}
