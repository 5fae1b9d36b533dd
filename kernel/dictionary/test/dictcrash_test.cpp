// A schema modification on a real dictionary database killed (SIGKILL)
// part-way, or whose own commit fails: each step runs in a child process that starts the runtime over
// the same temporary directory. The dictionary's files, its storage-level
// transaction, its class directory, version numbers and revision logs are
// the real ones; the dictionary's own transaction resource and the stores
// of the description objects go either through a door of the test that
// only counts them or through the object layer itself. A process killed
// between the begin and the end of a modification, or inside the end
// before either commit, and an end whose own commit fails, leave the
// dictionary with the revision and the class versions of before. A changed class added by
// a later process becomes a new version with the update log of its
// revision.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <type_traits>

#include "bkserrcodes.h"
#include "child.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zrclassdict.h"
#include "zrdictsteps.h"
#include "zrdictvers.h"
#include "zridxdesc.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrsamedesc.h"
#include "zrtypemgr.h"
#include "zrupdatelog.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"

namespace {

std::string N(long value) { return std::to_string(value); }

// Where a child kills itself.
// kFailOwnCommit: the commit of the dictionary's own resource fails
// without writing anything.
enum class Kill { kNever, kBeforeEnd, kBeforeInternalCommit, kBeforeOwnCommit, kFailOwnCommit };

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

// The process's own door, which stores the descriptions as objects of
// the dictionary database and commits its own resource; it counts the
// stores and kills the process (or fails the own commit) when armed.
class RealSteps : public ZrDictSteps {
 public:
  int CommitInternal(ZrBase* base) override {
    if (kill == Kill::kBeforeInternalCommit) ::kill(getpid(), SIGKILL);
    return ZrDictSteps::CommitInternal(base);
  }
  int CommitOwn(ZrBase* base) override {
    if (kill == Kill::kBeforeOwnCommit) ::kill(getpid(), SIGKILL);
    if (kill == Kill::kFailOwnCommit) return ERR_FT_NEEDS_CHECK;
    return ZrDictSteps::CommitOwn(base);
  }
  int Store(ZrObject* object, ZrDepthMode depth) override {
    ++stores;
    return ZrDictSteps::Store(object, depth);
  }

  int stores = 0;
  Kill kill = Kill::kNever;
};

// Runs the body in a child with the runtime started over `dir` and the
// door installed; the text it returns, or how the child ended.
template <typename Steps = CrashSteps, typename Body>
std::string Step(const std::string& dir, Body body) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir + "/test.cfg") << "";
    setenv("ZRINIFILE", (dir + "/test.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "app", 0) < 0) return std::string("<no runtime>");
    Steps steps;
    ZrSetDictSteps(&steps);
    // The real road reaches the object layer through the object registry.
    const bool real = std::is_same<Steps, RealSteps>::value;
    if (real) ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    std::string text = body(steps);
    if (real) ZrSetObjectRegistry(nullptr);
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
template <typename Steps>
std::string AddB(const std::string& name, Steps& steps, Kill kill) {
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
  template <typename Steps = CrashSteps>
  void MakeDictionary() {
    name = dir.path() + "/dict";
    std::string made = Step<Steps>(dir.path(), [&](Steps&) {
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
  template <typename Steps = CrashSteps>
  std::string Reopened() {
    return Step<Steps>(dir.path(), [&](Steps&) {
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

// The same kill, with the descriptions stored as objects of the dictionary
// database and its own resource committed by the object layer.
TEST_F(DictionaryCrash, AKillLeavesTheDictionaryAsItWasWhenTheDescriptionsAreStoredObjects) {
  IN_OWN_PROCESS();
  MakeDictionary<RealSteps>();
  if (HasFatalFailure()) return;
  const struct {
    const char* what;
    Kill kill;
    const char* answer;
  } cases[] = {
      {"killed between begin and end", Kill::kBeforeEnd, "<killed 9>"},
      {"killed inside the end, before the storage commit", Kill::kBeforeInternalCommit, "<killed 9>"},
      {"killed inside the end, before the commit of the own resource", Kill::kBeforeOwnCommit, "<killed 9>"},
      {"the commit of the own resource fails", Kill::kFailOwnCommit, "open 0 begin 0 add 0 end -2613 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = std::string(c.answer);
    EXPECT_EQ(Step<RealSteps>(dir.path(), [&](RealSteps& steps) { return AddB(name, steps, c.kill); })
                  .substr(0, answer.size()),
              answer);
    EXPECT_EQ(Reopened<RealSteps>(), "open 0 revision 1 A 100/0 B none close 0");
  }
  EXPECT_EQ(Step<RealSteps>(dir.path(), [&](RealSteps& steps) { return AddB(name, steps, Kill::kNever); }),
            "open 0 begin 0 add 0 end 0 revision 2 A 100/0 B 101/0 close 0");
  EXPECT_EQ(Reopened<RealSteps>(), "open 0 revision 2 A 100/0 B 101/0 close 0");
}

namespace {

// Class A with the 32-bit member "n" and the index "ByN" over it.
ZrMetaPersClass* IndexedA(ZrClassDict* dict) {
  ZrMetaPersClass* desc = Class(dict, "A");
  auto* member = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString("n"));
  member->SetTypeId(kZrTypeLong);
  desc->AppendMember(member);
  auto* entry = new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple);
  entry->SetMemberName(ZrString("n"));
  auto* definition = new ZrIdxDesc(dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString("A"));
  definition->SetIndexName(ZrString("ByN"));
  definition->AppendIdxEntry(entry);
  auto* index = new ZrIndexDesc(dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString("ByN"));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
  return desc;
}

// The update-log entries of a revision as "code:index:service" texts.
std::string UpdatesOf(ZrClassDict& dict, int revision) {
  ZrRevisionLogs revisions;
  ZrUpdateLogs updates;
  if (dict.GetAdmin() == nullptr) return "<no administration>";
  const int read = dict.GetAdmin()->GetRevision(0, revisions, updates);
  if (read < 0) return "<read " + N(read) + ">";
  std::string text;
  for (const ZrUpdateLogEntry& entry : updates.entries) {
    if (entry.revision != revision) continue;
    char code[8];
    std::snprintf(code, sizeof code, "%#x", entry.code);
    text += std::string(text.empty() ? "" : " ") + code + ":" + entry.indexName.StrGet() + ":" +
            entry.serviceName.StrGet();
  }
  return text;
}

}  // namespace

// A changed class added in a process of its own over a dictionary that an
// earlier process made: version 1, the revision raised by one, the update
// log of the new revision with the new index; the same description again
// is known and stores nothing; a name of the transient table is refused.
TEST_F(DictionaryCrash, AChangedClassInANewProcessBecomesVersion1WithTheUpdateLogOfItsRevision) {
  IN_OWN_PROCESS();
  MakeDictionary<RealSteps>();
  if (HasFatalFailure()) return;
  const std::string changed = Step<RealSteps>(dir.path(), [&](RealSteps& steps) {
    ZrClassDict dict;
    std::string text = "open " + N(dict.Connect(ZrString("LOCAL")) == 0
                                       ? dict.Open(ZrString(name.c_str()), 4, nullptr, 0)
                                       : -1);
    unsigned short flags = 0;
    text += " begin " + N(dict.BeginModify());
    ZrMetaPersClass* a = IndexedA(&dict);
    text += " add " + N(dict.AddDesc(a, flags, 0, nullptr));
    text += " v" + N(a->GetClassId().version);
    const int stores = steps.stores;
    ZrMetaPersClass* again = IndexedA(&dict);
    flags = 0;
    text += " again " + N(dict.AddDesc(again, flags, 0, nullptr));
    text += " stores " + N(steps.stores - stores);
    delete again;
    flags = 0;
    ZrMetaPersClass* transient = Class(&dict, "ZrCallback");
    text += " transient " + N(dict.AddDesc(transient, flags, 0, nullptr));
    delete transient;
    text += " end " + N(dict.EndModify());
    text += " " + State(dict);
    text += " log " + UpdatesOf(dict, 2);
    text += " close " + N(dict.Close());
    return text;
  });
  EXPECT_EQ(changed, "open 0 begin 0 add 2020 v1 again 2021 stores 0 transient 2022 end 0 revision 2 A 100/1 B none "
                     "log 0x1:ByN: close 0");
  const std::string reopened = Step<RealSteps>(dir.path(), [&](RealSteps&) {
    ZrClassDict dict;
    std::string text = "open " + N(dict.Connect(ZrString("LOCAL")) == 0
                                       ? dict.Open(ZrString(name.c_str()), 4, nullptr, 0)
                                       : -1);
    text += " " + State(dict) + " log " + UpdatesOf(dict, 2);
    text += " close " + N(dict.Close());
    return text;
  });
  EXPECT_EQ(reopened, "open 0 revision 2 A 100/1 B none log 0x1:ByN: close 0");
}
