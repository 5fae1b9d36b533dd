// A real local database backed up by the backup agent of this module and
// restored through its base into a copy taken before the changes: the copy
// ends up with the same group and user as the original. Each case runs in a child
// process that starts the runtime with this module on its module path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "child.h"
#include "tempdir.h"
#include <signal.h>
#include <unistd.h>

#include "zradminl.h"
#include "zrallset.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrrepldesc.h"
#include "zrreplint.h"
#include "zrrepswitch.h"
#include "zrsysclass.h"
#include "zrsysclassids.h"
#include "zruser.h"

namespace {

std::string N(long value) { return std::to_string(value); }
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? std::string(s.StrGet()) : std::string(); }

// The runtime started in a child process with this module on its module
// path and its configuration in `dir`.
template <typename Body>
std::string InBackupRuntime(const std::string& dir, Body body) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir + "/test.cfg") << "defaultModulePath = " << ZR_INCBACK_MODULE_DIR << "\n";
    setenv("ZRINIFILE", (dir + "/test.cfg").c_str(), 1);
    if (InitZARN(ZrNoTransactionBehavior, "app", 0) < 0) return std::string("<no runtime>");
    std::string text = body(dir);
    DeinitZARN();
    return text;
  });
}

template <typename Body>
std::string InBackupRuntime(Body body) {
  TempDir dir;
  return InBackupRuntime(dir.path(), body);
}

class Extent : public ZrAllSet {
 public:
  Extent(ZrBase* base, unsigned short number) : ZrAllSet(base, nullptr), id_(0, number, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return id_; }

 private:
  ZrClassIdentifier id_;
};

// "name:id" of every stored user of a class, in extent order, then the
// walk's end code.
std::string Users(ZrBase* base, unsigned short number) {
  std::string text;
  Extent extent(base, number);
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    if (auto* user = dynamic_cast<ZrUser*>(object)) text += Text(user->GetLoginName()) + ":" + N(user->GetUserId()) + " ";
    extent.Unget(object, nullptr, nullptr);
  }
  return text + N(r);
}

// A group and one individual of it, as one change.
int StoreUser(ZrBase* base, const char* login) {
  ZrTransaction* transaction = nullptr;
  ZrString group((std::string(login) + "S").c_str()), name(login), password("pw"), real("");
  auto* staff = new ZrGroup(group, -2, real);
  auto* user = new ZrIndividual(name, -1, password, real);
  int result = staff->Assign(base, transaction);
  if (result >= 0) result = user->Assign(base, transaction);
  if (result >= 0) result = user->AddToGroup(staff);
  if (result >= 0) result = user->Store(FLAT, nullptr, nullptr);
  if (result >= 0) result = staff->Store(FLAT, nullptr, nullptr);
  user->Forget(nullptr, nullptr);
  staff->Forget(nullptr, nullptr);
  return result;
}

// Changes the password of every stored individual from `from` to `to`
// and stores it: the codes of the changes and stores.
std::string ChangePasswords(ZrBase* base, const char* from, const char* to) {
  std::string text;
  Extent extent(base, ZR_CLASS_INDIVIDUAL);
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    if (auto* user = dynamic_cast<ZrIndividual*>(object)) {
      ZrString old(from), changed(to);
      text += N(user->SetPassword(old, changed)) + " " + N(user->Store(FLAT, nullptr, nullptr)) + " ";
    }
    extent.Unget(object, nullptr, nullptr);
  }
  return text + N(r);
}

// "login=password" of every stored individual, the password being the
// one of `candidates` it matches ("?" for none).
std::string Passwords(ZrBase* base, std::initializer_list<const char*> candidates) {
  std::string text;
  Extent extent(base, ZR_CLASS_INDIVIDUAL);
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    if (auto* user = dynamic_cast<ZrIndividual*>(object)) {
      std::string matched = "?";
      for (const char* candidate : candidates) {
        ZrString password(candidate);
        if (user->IsPassword(password) != 0) matched = candidate;
      }
      text += Text(user->GetLoginName()) + "=" + matched + " ";
    }
    extent.Unget(object, nullptr, nullptr);
  }
  return text + N(r);
}

// An agent beside the backup agent that kills its process when the commit
// of a given transaction reaches it. The multiplexer calls the last entry
// first, so the backup holds that transaction's operations and its
// start of committing but not its commit.
class KillInCommit : public ZrReplicatorInterface {
 public:
  explicit KillInCommit(uint32_t tid) : tid_(tid) {}
  int Init(ZrReplicatorSwitch*, ZrReplicatorDesc*, uint32_t, uint32_t, const ZrDateTime&, const ZrDateTime&, uint32_t,
           uint32_t) override {
    return 0;
  }
  int Deinit() override { return 0; }
  int Reinit(ZrReplicatorDesc*) override { return 0; }
  int Started(uint32_t, uint32_t) override { return 0; }
  int StartCommitting(uint32_t, uint32_t) override { return 0; }
  int Committed(uint32_t tid, uint32_t) override {
    if (tid >= tid_) kill(getpid(), SIGKILL);
    return 0;
  }
  int Aborted(uint32_t, uint32_t) override { return 0; }
  int StoreBuffer(uint32_t, uint32_t, const ZrRef&, MemFile*, uint32_t) override { return 0; }
  int DeleteBuffer(uint32_t, uint32_t, const ZrRef&, int) override { return 0; }
  int IndexMember(uint32_t, uint32_t, const ZrRef&, const ZrString&, ZrIndexDataStream*,
                  ZrIndexDataStream*) override {
    return 0;
  }
  int UnIndexMember(uint32_t, uint32_t, const ZrRef&, const ZrString&, ZrIndexDataStream*) override { return 0; }
  int RepairUpdate(uint32_t, uint32_t, const ZrRef&, MemFile*, uint32_t) override { return 0; }
  int RepairDelete(uint32_t, uint32_t, const ZrRef&) override { return 0; }
  int UpdateDBIdxDescList(uint32_t, uint32_t, ZrDBIdxDescList*, uint32_t) override { return 0; }
  int SetFirstUserSurr(uint32_t, uint32_t, const ZrObjId&) override { return 0; }
  int StoreInternalRecord(uint32_t, uint32_t, uint16_t, MemFile*, uint32_t) override { return 0; }
  int SetModifyStamp(uint32_t, uint32_t, const ZrDateTime&) override { return 0; }

 private:
  uint32_t tid_;
};

ZrReplAgentMultiplexer* Multiplexer(ZrBase* base) {
  auto* admin = dynamic_cast<ZrLocalAdmin*>(base->GetAdmin());
  ZrReplicatorSwitch* replicatorSwitch = admin != nullptr ? admin->GetReplicatorSwitch() : nullptr;
  return replicatorSwitch != nullptr ? replicatorSwitch->GetMultiplexer() : nullptr;
}

uint32_t CurrentTid(ZrBase* base) {
  auto* admin = dynamic_cast<ZrLocalAdmin*>(base->GetAdmin());
  ZrReplicatorSwitch* replicatorSwitch = admin != nullptr ? admin->GetReplicatorSwitch() : nullptr;
  ZrRBRuntime* runtime = replicatorSwitch != nullptr ? replicatorSwitch->GetRBRuntime() : nullptr;
  return runtime != nullptr ? runtime->GetTid() : 0;
}

}  // namespace

TEST(BaseRestore, ARestoreAfterAProcessKilledInACommitLeavesTheUnfinishedTransactionOut) {
  TempDir dir;
  // The first process: the copy, the backup started, ANNA committed, the
  // change of her password killed in its commit. What it reached goes to a file, as its end is a kill.
  const std::string killed = InBackupRuntime(dir.path(), [](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str()), name((dir + "/db").c_str()), copy((dir + "/copy").c_str());
    ZrClassDict dict;
    ZrBase base;
    int result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Create(dictName, 4, 0, nullptr);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    if (result == 0) result = base.Create(name, ZrString(""), &dict, nullptr);
    if (result == 0) result = base.Close();
    if (result == 0) result = base.Copy(name, copy, nullptr);
    if (result == 0) result = base.Open(name, 2, &dict, 0);
    if (result == 0) result = base.BeginIncrementalBackup(ZrString((dir + "/backup").c_str()));
    if (result == 0) result = StoreUser(&base, "ANNA");
    ZrReplAgentMultiplexer* multiplexer = Multiplexer(&base);
    std::ofstream(dir + "/reached") << "setup " << result << " agents " << (multiplexer != nullptr ? 1 : 0);
    if (result != 0 || multiplexer == nullptr) return std::string();
    multiplexer->AddEntry(new ZrReplicatorDesc(1), new KillInCommit(CurrentTid(&base) + 1));
    const std::string changed = ChangePasswords(&base, "pw", "killed");
    std::ofstream(dir + "/reached", std::ios::app) << " survived " << changed;
    return std::string();
  });
  EXPECT_EQ(killed, "<killed 9>");
  std::ifstream reached(dir / "reached");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reached), std::istreambuf_iterator<char>()), "setup 0 agents 1");

  // The second process: the killed database opened again (its backup
  // goes on in the same file) and closed, then the backup restored into
  // the copy.
  const std::string out = InBackupRuntime(dir.path(), [](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str()), name((dir + "/db").c_str()), copy((dir + "/copy").c_str());
    ZrClassDict dict;
    ZrBase base;
    int result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Open(dictName, 4, nullptr, 0);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    std::string text = "setup " + N(result);
    if (result != 0) return text;
    text += " reopen " + N(base.Open(name, 2, &dict, 0));
    text += " " + Passwords(&base, {"pw", "killed"});
    text += " close " + N(base.Close());
    text += " restore " + N(base.RestoreBackup(copy, ZrString((dir + "/backup").c_str()), nullptr));
    text += " open " + N(base.Open(copy, 2, &dict, 0));
    text += " [" + Users(&base, ZR_CLASS_GROUP) + " " + Users(&base, ZR_CLASS_INDIVIDUAL) + "] " +
            Passwords(&base, {"pw", "killed"});
    base.Close();
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "setup 0 reopen 0 ANNA=pw -2005 close 0 restore 0 open 0 [ANNAS:-2 -2005 ANNA:-1 -2005] ANNA=pw -2005");
}

TEST(BaseRestore, ACopyRestoredFromTheBackupHoldsTheOriginalsObjects) {
  std::string out = InBackupRuntime([](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str()), name((dir + "/db").c_str()), copy((dir + "/copy").c_str());
    const ZrString backup((dir + "/backup").c_str());
    ZrClassDict dict;
    ZrBase base;
    int result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Create(dictName, 4, 0, nullptr);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    if (result == 0) result = base.Create(name, ZrString(""), &dict, nullptr);
    if (result == 0) result = base.Close();
    // The copy is the full backup the incremental one continues from.
    if (result == 0) result = base.Copy(name, copy, nullptr);
    if (result == 0) result = base.Open(name, 2, &dict, 0);
    std::string text = "setup " + N(result);
    if (result != 0) return text;
    text += " begin " + N(base.BeginIncrementalBackup(backup));
    text += " store " + N(StoreUser(&base, "ANNA"));
    const std::string original = Users(&base, ZR_CLASS_GROUP) + " " + Users(&base, ZR_CLASS_INDIVIDUAL);
    text += " end " + N(base.EndIncrementalBackup());
    text += " close " + N(base.Close());

    ZrRestoreDesc nameless(1);
    text += " | nameless " + N(base.RestoreBackup(copy, nameless, nullptr)) + " " +
            N(base.RestoreBackup(copy, ZrString(""), nullptr));
    text += " restore " + N(base.RestoreBackup(copy, backup, nullptr));
    text += " open " + N(base.Open(copy, 2, &dict, 0));
    const std::string restored = Users(&base, ZR_CLASS_GROUP) + " " + Users(&base, ZR_CLASS_INDIVIDUAL);
    text += " same " + N(restored == original) + " [" + restored + "]";
    base.Close();
    text += " | dictionary " + N(dict.ZrBase::RestoreBackup(dictName, backup, nullptr));
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "setup 0 begin 0 store 0 end 0 close 0 | nameless -2002 -2002 restore 0 open 0 same 1"
                 " [ANNAS:-2 -2005 ANNA:-1 -2005] | dictionary -2999");
}
