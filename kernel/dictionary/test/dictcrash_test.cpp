// A schema modification on a real dictionary database killed (SIGKILL)
// part-way: each step runs in a child process that starts the runtime over
// the same temporary directory. The dictionary's files, its storage-level
// transaction, its class directory, version numbers and revision logs are
// the real ones; only the dictionary's own transaction resource and the
// stores of the description objects go through a door of the test, as the
// object layer's write-through commit is not in this build. A process
// killed between the begin and the end of a modification, or inside the
// end before the storage-level transaction commits, leaves the dictionary
// with the revision and the class versions of before.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "child.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zrclassdict.h"
#include "zrdictsteps.h"
#include "zrinit.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"

namespace {

std::string N(long value) { return std::to_string(value); }

// Where a child kills itself.
enum class Kill { kNever, kBeforeEnd, kBeforeInternalCommit };

// The process's door with the dictionary's own resource as a level count
// and the description stores counted; it kills the process when armed.
class CrashSteps : public ZrDictSteps {
 public:
  int ResourceLevel(ZrBase* base, int index) override {
    return index < 0 ? ownLevel : ZrDictSteps::ResourceLevel(base, index);
  }
  int BeginOwn(ZrBase*) override {
    ++ownLevel;
    return 0;
  }
  int CommitOwn(ZrBase*) override {
    ownLevel = 0;
    return 0;
  }
  int AbortOwn(ZrBase*) override {
    ownLevel = 0;
    return 0;
  }
  int CommitInternal(ZrBase* base) override {
    if (kill == Kill::kBeforeInternalCommit) ::kill(getpid(), SIGKILL);
    return ZrDictSteps::CommitInternal(base);
  }
  int Store(ZrObject*, ZrDepthMode) override {
    ++stores;
    return 0;
  }
  int Delete(ZrObject*, ZrDepthMode) override { return 0; }

  int ownLevel = 0;
  int stores = 0;
  Kill kill = Kill::kNever;
};

// Runs the body in a child with the runtime started over `dir` and the
// door installed; the text it returns, or how the child ended.
template <typename Body>
std::string Step(const std::string& dir, Body body) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir + "/test.cfg") << "";
    setenv("ZRINIFILE", (dir + "/test.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "app", 0) < 0) return std::string("<no runtime>");
    CrashSteps steps;
    ZrSetDictSteps(&steps);
    std::string text = body(steps);
    ZrSetDictSteps(nullptr);
    DeinitZARN();
    return text;
  });
}

// The newest version of a class that the class directory names, as text.
std::string Newest(ZrClassDict& dict, const char* name) {
  ZrMetaTypeHandle* handle = nullptr;
  if (dict.GetClassList()->FindByName(ZrString(name), handle) != 0 || handle == nullptr)
    return std::string(" ") + name + " none";
  ZrMetaTypeHandle* newest = nullptr;
  dict.GetClassList()->GetNewestHandle(handle->GetOwnClassId().number, newest);
  std::string text = std::string(" ") + name + " " + N(handle->GetOwnClassId().number);
  if (newest != nullptr) text += "/" + N(newest->GetOwnClassId().version);
  return text;
}

// The dictionary's revision and the classes A and B, as text.
std::string State(ZrClassDict& dict) {
  unsigned short first = 0, second = 0, revision = 0;
  std::string text = "revision ";
  if (dict.GetAdmin() == nullptr || dict.GetAdmin()->GetVersions(first, second, revision) < 0) return text + "none";
  return text + N(revision) + Newest(dict, "A") + Newest(dict, "B");
}

// A class without members.
ZrMetaPersClass* Class(ZrClassDict* dict, const char* name) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString(name));
  return desc;
}

// Opens the dictionary, adds class B in a modification killed where asked,
// and answers the state it reached.
std::string AddB(const std::string& name, CrashSteps& steps, Kill kill) {
  ZrClassDict dict;
  std::string text = "open " + N(dict.Connect(ZrString("LOCAL")) == 0 ? dict.Open(ZrString(name.c_str()), 4, nullptr, 0)
                                                                       : -1);
  unsigned short flags = 0;
  text += " begin " + N(dict.BeginModify());
  text += " add " + N(dict.AddDesc(Class(&dict, "B"), flags, 0, nullptr));
  steps.kill = kill;
  if (kill == Kill::kBeforeEnd) ::kill(getpid(), SIGKILL);
  text += " end " + N(dict.EndModify());
  text += " " + State(dict);
  text += " close " + N(dict.Close());
  return text;
}

class DictionaryCrash : public ::testing::Test {
 protected:
  // A dictionary with class A version 0 in revision 1.
  void MakeDictionary() {
    name = dir.path() + "/dict";
    std::string made = Step(dir.path(), [&](CrashSteps&) {
      ZrClassDict dict;
      std::string text = "create " + N(dict.Connect(ZrString("LOCAL")) == 0
                                           ? dict.Create(ZrString(name.c_str()), 0, 0, nullptr)
                                           : -1);
      unsigned short flags = 0;
      text += " begin " + N(dict.BeginModify());
      text += " add " + N(dict.AddDesc(Class(&dict, "A"), flags, 0, nullptr));
      text += " end " + N(dict.EndModify());
      text += " " + State(dict);
      text += " close " + N(dict.Close());
      return text;
    });
    ASSERT_EQ(made, "create 0 begin 0 add 0 end 0 revision 1 A 100/0 B none close 0");
  }
  // The state a fresh process finds.
  std::string Reopened() {
    return Step(dir.path(), [&](CrashSteps&) {
      ZrClassDict dict;
      std::string text = "open " + N(dict.Connect(ZrString("LOCAL")) == 0
                                         ? dict.Open(ZrString(name.c_str()), 4, nullptr, 0)
                                         : -1);
      text += " " + State(dict);
      text += " close " + N(dict.Close());
      return text;
    });
  }

  TempDir dir;
  std::string name;
};

}  // namespace

TEST_F(DictionaryCrash, AnEndedModificationOutlivesTheProcess) {
  IN_OWN_PROCESS();
  MakeDictionary();
  if (HasFatalFailure()) return;
  EXPECT_EQ(Step(dir.path(), [&](CrashSteps& steps) { return AddB(name, steps, Kill::kNever); }),
            "open 0 begin 0 add 0 end 0 revision 2 A 100/0 B 101/0 close 0");
  EXPECT_EQ(Reopened(), "open 0 revision 2 A 100/0 B 101/0 close 0");
}

TEST_F(DictionaryCrash, AKillBeforeTheEndLeavesTheDictionaryAsItWas) {
  IN_OWN_PROCESS();
  MakeDictionary();
  if (HasFatalFailure()) return;
  struct Case {
    const char* what;
    Kill kill;
  } cases[] = {{"between begin and end", Kill::kBeforeEnd},
               {"inside the end, before the storage commit", Kill::kBeforeInternalCommit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Step(dir.path(), [&](CrashSteps& steps) { return AddB(name, steps, c.kill); }),
              "<killed 9>");
    EXPECT_EQ(Reopened(), "open 0 revision 1 A 100/0 B none close 0");
  }
}
