// A real local database backed up by the backup agent of this module and
// restored through its base into a copy taken before the changes: the copy
// ends up with the same group and user as the original. Each case runs in a child
// process that starts the runtime with this module on its module path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bksport.h"
#include "child.h"
#include "numberedextent.h"
#include "sanitizers.h"
#include "tempdir.h"
#include <signal.h>
#include <unistd.h>

#include "zradminl.h"
#include "zrallset.h"
#include "zrfilelog.h"
#include "zrincback.h"
#include "zrbase.h"
#include "zrcallbk.h"
#include "zrclassdict.h"
#include "zrdbevents.h"
#include "zrexcmgr.h"
#include "zrinit.h"
#include "zrlogin.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrrepldesc.h"
#include "zrreplint.h"
#include "zrrepswitch.h"
#include "zrsysclass.h"
#include "zrsysclassids.h"
#include "zrrights.h"
#include "zruser.h"

namespace {

std::string N(long value) { return std::to_string(value); }
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? std::string(s.StrGet()) : std::string(); }

// The login of the user of these databases: one of the individuals the
// cases store, with one of the passwords they give her or him. An open
// that asks is answered with each in turn, the first question of an open
// starting again at the first; after the last it gives up.
class KnownLogins : public ZrLogin {
 public:
  KnownLogins() {
    for (const char* user : {"ANNA", "BERT", "CARL"})
      for (const char* password : {"pw", "second", "fourth", "killed", "bert", "carl", "dora", "emil", "kept", "lost"})
        logins_.emplace_back(user, password);
    previous_ = ZrBase::ZARN()->RegisterLoginCallback(this);
  }
  ~KnownLogins() override { ZrBase::ZARN()->RegisterLoginCallback(previous_); }
  KnownLogins(const KnownLogins&) = delete;
  KnownLogins& operator=(const KnownLogins&) = delete;
  int Callback(ZrString& user, ZrString& password, int code, const ZrBaseDesc*) override {
    next_ = code == 0 ? 0 : next_ + 1;
    if (next_ >= logins_.size()) return ZR_LOGIN_CANCELLED;
    user = logins_[next_].first;
    password = logins_[next_].second;
    return ZR_LOGIN_CONFIRMED;
  }

 private:
  std::vector<std::pair<const char*, const char*>> logins_;
  size_t next_ = 0;
  ZrLogin* previous_ = nullptr;
};

// The runtime started in a child process with this module on its module
// path and its configuration in `dir`; the opens of a database that holds
// users log in as its user.
template <typename Body>
std::string InBackupRuntime(const std::string& dir, Body body) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir + "/test.cfg") << "defaultModulePath = " << ZR_INCBACK_MODULE_DIR << "\n";
    setenv("ZRINIFILE", (dir + "/test.cfg").c_str(), 1);
    if (InitZARN(ZrNoTransactionBehavior, "app", 0) < 0) return std::string("<no runtime>");
    std::string text;
    {
      KnownLogins login;
      text = body(dir);
    }
    DeinitZARN();
    return text;
  });
}

template <typename Body>
std::string InBackupRuntime(Body body) {
  TempDir dir;
  return InBackupRuntime(dir.path(), body);
}

// "name:id" of every stored user of a class, in extent order, then the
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

// A group with every right on the users and on the rights, as the
// administrators' group has, and one individual of it (each store a
// transaction of its own: the two rights, the group, the individual). A
// database that holds the individual asks every open for a login.
int StoreUser(ZrBase* base, const char* login) {
  ZrTransaction* transaction = nullptr;
  ZrString group((std::string(login) + "S").c_str()), name(login), password("pw"), real("");
  auto* staff = new ZrGroup(group, -2, real);
  auto* user = new ZrIndividual(name, -1, password, real);
  int result = staff->Assign(base, transaction);
  if (result >= 0) result = user->Assign(base, transaction);
  std::vector<ZrClassRight*> rights;
  for (uint16_t number : {ZR_CLASS_USER, ZR_CLASS_RIGHT}) {
    ZrClassId id(number, 0);
    rights.push_back(new ZrClassRight(staff, id, 1, 1, 1));
    if (result >= 0) result = rights.back()->Assign(base, transaction);
    if (result >= 0) result = staff->AddRight(rights.back());
    if (result >= 0) result = rights.back()->Store(FLAT, nullptr, nullptr);
  }
  if (result >= 0) result = user->AddToGroup(staff);
  if (result >= 0) result = staff->Store(FLAT, nullptr, nullptr);
  if (result >= 0) result = user->Store(FLAT, nullptr, nullptr);
  for (ZrClassRight* right : rights) right->Forget(nullptr, nullptr);
  user->Forget(nullptr, nullptr);
  staff->Forget(nullptr, nullptr);
  return result;
}

// Changes the password of every stored individual from `from` to `to`
// and stores it: the codes of the changes and stores.
std::string ChangePasswords(ZrBase* base, const char* from, const char* to) {
  std::string text;
  NumberedExtent extent(base, ZR_CLASS_INDIVIDUAL);
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    if (auto* user = dynamic_cast<ZrIndividual*>(object)) {
      ZrString old(from), changed(to);
      // The change before the store: the operands of one expression are
      // not evaluated in a fixed order.
      const int set = user->SetPassword(old, changed);
      const int stored = user->Store(FLAT, nullptr, nullptr);
      text += N(set) + " " + N(stored) + " ";
    }
    extent.Unget(object, nullptr, nullptr);
  }
  return text + N(r);
}

// "login=password" of every stored individual, the password being the
// one of `candidates` it matches ("?" for none).
std::string Passwords(ZrBase* base, std::initializer_list<const char*> candidates) {
  std::string text;
  NumberedExtent extent(base, ZR_CLASS_INDIVIDUAL);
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

// Notes the tid of every deleted buffer in a file, and kills nothing.
class DeleteRecorder : public KillInCommit {
 public:
  explicit DeleteRecorder(std::string path) : KillInCommit(0xFFFFFFFFu), path_(std::move(path)) {}
  int DeleteBuffer(uint32_t tid, uint32_t, const ZrRef&, int) override {
    std::ofstream(path_, std::ios::app) << " " << tid;
    return 0;
  }

 private:
  std::string path_;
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

TEST(BaseRestore, ARestoreAfterAProcessKilledInACommitHoldsWhatTheDataFileCommitted) {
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
  // The data file committed the change before the agents heard of its
  // commit: the reopen ends the backup's open transaction as committed, so
  // the restored copy holds the new password as the database does.
  EXPECT_EQ(out,
            "setup 0 reopen 0 ANNA=killed -2005 close 0 restore 0 open 0 [ANNAS:-2 -2005 ANNA:-1 -2005] ANNA=killed -2005");
}

namespace {

// Creates the dictionary `dictName` in `dict` and the database `name` with
// `base`, copies the closed database to `copy` (the full backup an
// incremental one continues from) and opens `name` again: 0 or the first
// failure.
int CreateCopyAndOpen(ZrClassDict& dict, ZrBase& base, const ZrString& dictName, const ZrString& name,
                      const ZrString& copy) {
  int result = dict.Connect(ZrString("LOCAL"));
  if (result == 0) result = dict.Create(dictName, 4, 0, nullptr);
  if (result == 0) result = base.Connect(ZrString("LOCAL"));
  if (result == 0) result = base.Create(name, ZrString(""), &dict, nullptr);
  if (result == 0) result = base.Close();
  if (result == 0) result = base.Copy(name, copy, nullptr);
  if (result == 0) result = base.Open(name, 2, &dict, 0);
  return result;
}

// The original with its copy taken, its backup in `backup` begun and ANNA
// and her group stored: 0 or the first failure.
int BackedUpWithAnna(ZrClassDict& dict, ZrBase& base, const ZrString& dictName, const ZrString& name,
                     const ZrString& copy, const ZrString& backup) {
  int result = CreateCopyAndOpen(dict, base, dictName, name, copy);
  if (result == 0) result = base.BeginIncrementalBackup(backup);
  if (result == 0) result = StoreUser(&base, "ANNA");
  return result;
}

}  // namespace

TEST(BaseRestore, ACopyRestoredFromTheBackupHoldsTheOriginalsObjects) {
  std::string out = InBackupRuntime([](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str()), name((dir + "/db").c_str()), copy((dir + "/copy").c_str());
    const ZrString backup((dir + "/backup").c_str());
    ZrClassDict dict;
    ZrBase base;
    int result = CreateCopyAndOpen(dict, base, dictName, name, copy);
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

// A backup replayed into a database it was not taken from is refused at its
// first header, and the database's listeners hear why.
TEST(BaseRestore, ARefusedRestoreTellsTheDatabasesListeners) {
  std::string out = InBackupRuntime([](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str()), name((dir + "/db").c_str()), copy((dir + "/copy").c_str());
    const ZrString backup((dir + "/backup").c_str()), other((dir + "/other").c_str());
    class Heard : public ZrEventListener {
     public:
      int Notify(const ZrEvent* event) override {
        if (const auto* replication = dynamic_cast<const ZrReplicationEvent*>(event))
          texts += std::string(" [") + replication->GetEntity().caller.StrGet() + " " +
                   N(replication->GetEntity().error) + "]";
        return 0;
      }
      std::string texts;
    };
    auto* heard = new Heard;
    heard->IncrementLinkCount();
    ZrEventMessageDispatcher::GetDispatcher()->RegisterListener(0xF, 0, heard);
    ZrClassDict dict;
    ZrBase base;
    int result = BackedUpWithAnna(dict, base, dictName, name, copy, backup);
    if (result == 0) result = base.EndIncrementalBackup();
    if (result == 0) result = base.Close();
    // Creation stamps count seconds: the other database is made in a later one.
    usleep(1100 * 1000);
    if (result == 0) result = base.Create(other, ZrString(""), &dict, nullptr);
    if (result == 0) result = base.Close();
    std::string text = "setup " + N(result);
    if (result != 0) return text;
    heard->texts.clear();
    text += " restore " + N(base.RestoreBackup(other, backup, nullptr)) + heard->texts;
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "setup 0 restore -2617 [RestoreBackupHandler Inconsistent time stamp sequence of backup file . -2617]");
}

namespace {

// Follows a restore's progress: every pending step's percent goes to the
// file `trace`, and the step at `killAt` percent kills the process. The
// restore reports a step at each replayed commit before it commits, so
// the kill finds the earlier transactions committed and that one open.
class KillAtProgress : public ZrActionCallback {
 public:
  KillAtProgress(std::string trace, int killAt) : trace_(std::move(trace)), killAt_(killAt) {}
  int ActionPending(int percent) override {
    std::ofstream(trace_, std::ios::app) << " " << percent;
    if (percent == killAt_) kill(getpid(), SIGKILL);
    return 0;
  }

 private:
  std::string trace_;
  int killAt_;
};

// Deletes every stored individual (the last one takes its groups with it):
// the codes of the deletes, then the walk's end code.
std::string DeleteIndividuals(ZrBase* base) {
  std::string text;
  NumberedExtent extent(base, ZR_CLASS_INDIVIDUAL);
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    text += N(object->Delete(FLAT, nullptr, nullptr)) + " ";
    extent.Unget(object, nullptr, nullptr);
  }
  return text + N(r);
}

// Collects the texts of the informations a base reports.
class Notices : public ZrExceptionCallback {
 public:
  int Information(ZrInformation& information) override {
    text += " \"" + Text(information.text) + "\"";
    return 0;
  }
  std::string text;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(BaseRestore, ARestoreKilledHalfWayLeavesTheCopyAtATransactionBoundary) {
  TempDir dir;
  // The original: the copy taken, the backup started, then ANNA and her
  // group stored, both deleted, BERT and his group stored, both deleted,
  // CARL and his group stored. The tids go to a file, the tids of the
  // deleted buffers to another.
  const std::string original = InBackupRuntime(dir.path(), [](const std::string& dir) {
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
    std::string text = "setup " + N(result);
    if (result != 0) return text;
    ZrReplAgentMultiplexer* multiplexer = Multiplexer(&base);
    if (multiplexer == nullptr) return text + " no agents";
    multiplexer->AddEntry(new ZrReplicatorDesc(1), new DeleteRecorder(dir + "/deletes"));
    std::string tids = N(CurrentTid(&base));
    for (const char* login : {"ANNA", "BERT", "CARL"}) {
      if (login[0] != 'A') {
        text += " | delete " + DeleteIndividuals(&base);
        tids += " " + N(CurrentTid(&base));
      }
      text += " | " + std::string(login) + " " + N(StoreUser(&base, login));
      tids += " " + N(CurrentTid(&base));
    }
    text += " | close " + N(base.Close());
    dict.Close();
    std::ofstream(dir + "/tids") << tids;
    return text;
  });
  ASSERT_EQ(original, "setup 0 | ANNA 0 | delete 0 -2005 | BERT 0 | delete 0 -2005 | CARL 0 | close 0");
  // The tids before the first change and after each of the five. Each
  // store is a transaction of its own; the last transaction of a delete
  // removes the individual and its group together.
  std::istringstream tidText(ReadFile(dir / "tids"));
  long tid[6] = {};
  for (long& value : tid) tidText >> value;
  for (int step = 1; step < 6; ++step) ASSERT_LT(tid[step - 1], tid[step]) << tidText.str();
  ASSERT_EQ(ReadFile(dir / "deletes"), " " + N(tid[2]) + " " + N(tid[2]) + " " + N(tid[4]) + " " + N(tid[4]));
  // The restore reports each commit against the backup's last tid, and
  // with at most 100 transactions each one at a percent of its own. It is
  // killed at the commit of the second delete.
  ASSERT_LE(tid[5], 100);
  auto percent = [&](long t) { return t * 100 / tid[5]; };
  const long killAt = percent(tid[4]);
  std::string reports;
  for (long t = tid[0] + 1; t <= tid[4]; ++t) reports += " " + N(percent(t));

  const std::string killed = InBackupRuntime(dir.path(), [killAt](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str()), copy((dir + "/copy").c_str());
    ZrClassDict dict;
    ZrBase base;
    int result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Open(dictName, 4, nullptr, 0);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    // The base takes its dictionary at an open.
    if (result == 0) result = base.Open(copy, 2, &dict, 0);
    if (result == 0) result = base.Close();
    std::ofstream(dir + "/reached") << "setup " << result << " pending";
    if (result != 0) return std::string();
    KillAtProgress progress(dir + "/reached", static_cast<int>(killAt));
    base.GetExcMgr(1)->ChangeActionCallback(&progress);
    const int restored = base.RestoreBackup(copy, ZrString((dir + "/backup").c_str()), nullptr);
    std::ofstream(dir + "/reached", std::ios::app) << " survived " << restored;
    return std::string();
  });
  EXPECT_EQ(killed, "<killed 9>");
  EXPECT_EQ(ReadFile(dir / "reached"), "setup 0 pending" + reports);

  // The copy opened again stands after the third transaction: BERT with
  // his group, nothing of ANNA, the second delete left out whole. A
  // second restore goes on from there to CARL.
  const std::string out = InBackupRuntime(dir.path(), [](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str()), copy((dir + "/copy").c_str());
    ZrClassDict dict;
    ZrBase base;
    int result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Open(dictName, 4, nullptr, 0);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    std::string text = "setup " + N(result);
    if (result != 0) return text;
    text += " open " + N(base.Open(copy, 2, &dict, 0));
    text += " [" + Users(&base, ZR_CLASS_GROUP) + " " + Users(&base, ZR_CLASS_INDIVIDUAL) + "] tid " +
            N(CurrentTid(&base));
    text += " close " + N(base.Close());
    Notices notices;
    base.GetExcMgr(1)->ChangeExceptionCallback(&notices);
    text += " | restore " + N(base.RestoreBackup(copy, ZrString((dir + "/backup").c_str()), nullptr));
    base.GetExcMgr(1)->ChangeExceptionCallback(nullptr);
    text += notices.text;
    text += " open " + N(base.Open(copy, 2, &dict, 0));
    text += " [" + Users(&base, ZR_CLASS_GROUP) + " " + Users(&base, ZR_CLASS_INDIVIDUAL) + "] tid " +
            N(CurrentTid(&base));
    base.Close();
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "setup 0 open 0 [BERTS:-2 -2005 BERT:-1 -2005] tid " + N(tid[4] - 1) +
                     " close 0 | restore 0 \"Number of scanned Logfiles      : 0\" \"Number of restored Transactions : " +
                     N(tid[5] - tid[4] + 1) + "\" open 0 [CARLS:-2 -2005 CARL:-1 -2005] tid " + N(tid[5]));
}

// A database closed while its incremental backup runs opens again in a new
// process and its backup goes on in the same file; a password changed in
// either process is stored (the old one no longer matches) and the copy
// restored from the backup replays every transaction of both (with
// `passwords`, the restored copy's password is checked too).
namespace {

void CloseWithTheBackupRunningReopenAndRestore(bool passwords) {
  TempDir dir;
  const std::string first = InBackupRuntime(dir.path(), [](const std::string& dir) {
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
    std::string text = "setup " + N(result);
    if (result != 0) return text;
    text += " ANNA " + N(StoreUser(&base, "ANNA"));
    text += " change " + ChangePasswords(&base, "pw", "second");
    text += " " + Passwords(&base, {"pw", "second"});
    text += " again " + ChangePasswords(&base, "pw", "third");
    text += " close " + N(base.Close());
    dict.Close();
    return text;
  });
  EXPECT_EQ(first, "setup 0 ANNA 0 change 0 0 -2005 ANNA=second -2005 again -2301 0 -2005 close 0");

  const std::string second = InBackupRuntime(dir.path(), [](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str()), name((dir + "/db").c_str());
    ZrClassDict dict;
    ZrBase base;
    int result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Open(dictName, 4, nullptr, 0);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    std::string text = "setup " + N(result);
    if (result != 0) return text;
    text += " reopen " + N(base.Open(name, 2, &dict, 0));
    text += " running " + N(base.IsIncrementalBackupRunning());
    text += " " + Passwords(&base, {"pw", "second"});
    text += " change " + ChangePasswords(&base, "second", "fourth");
    if (ZrAdmin* admin = base.GetAdmin()) {
      // The login makes ANNA the current user: it comes last.
      ZrString login("ANNA"), changed("fourth"), old("second");
      text += " login " + N(admin->LogIn(login, changed, nullptr)) + " " + N(admin->LogIn(login, old, nullptr));
    }
    text += " end " + N(base.EndIncrementalBackup());
    text += " close " + N(base.Close());
    dict.Close();
    return text;
  });
  EXPECT_EQ(second, "setup 0 reopen 0 running 1 ANNA=second -2005 change 0 0 -2005 login 0 -2301"
                    " end 0 close 0");

  const std::string restored = InBackupRuntime(dir.path(), [passwords](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str()), copy((dir + "/copy").c_str());
    ZrClassDict dict;
    ZrBase base;
    int result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Open(dictName, 4, nullptr, 0);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    // The base takes its dictionary at an open.
    if (result == 0) result = base.Open(copy, 2, &dict, 0);
    if (result == 0) result = base.Close();
    std::string text = "setup " + N(result);
    if (result != 0) return text;
    Notices notices;
    base.GetExcMgr(1)->ChangeExceptionCallback(&notices);
    text += " restore " + N(base.RestoreBackup(copy, ZrString((dir + "/backup").c_str()), nullptr));
    base.GetExcMgr(1)->ChangeExceptionCallback(nullptr);
    text += notices.text;
    text += " open " + N(base.Open(copy, 2, &dict, 0));
    text += " [" + Users(&base, ZR_CLASS_GROUP) + " " + Users(&base, ZR_CLASS_INDIVIDUAL) + "]";
    if (passwords) text += " " + Passwords(&base, {"pw", "second", "fourth"});
    base.Close();
    dict.Close();
    return text;
  });
  // Eight transactions: the two rights, the group, the individual, the two
  // stores of the first process's changes and the change of the second.
  EXPECT_EQ(restored, "setup 0 restore 0 \"Number of scanned Logfiles      : 0\" \"Number of restored Transactions : 8\""
                      " open 0 [ANNAS:-2 -2005 ANNA:-1 -2005]" + std::string(passwords ? " ANNA=fourth -2005" : ""));
}

}  // namespace

// The backup's modification stamp is kept in the database's root record, so
// the opening in the new process meets the stamp its agent was given last.
TEST(BaseRestore, ADatabaseClosedWithItsBackupRunningOpensAgainAndItsBackupGoesOn) {
  CloseWithTheBackupRunningReopenAndRestore(false);
}

// The updates carry the original's record id, which in the copy is
// another record (the copy made the individual's record anew): each must
// reach the copy's own record of the individual, found by its object id,
// and the copy reads the last password with one individual only. It goes
// through the reopen above.
TEST(BaseRestore, AnUpdateRestoredFromTheBackupIsReadInTheCopy) {
  CloseWithTheBackupRunningReopenAndRestore(true);
}

// The same within one run of the backup: the individual stored, its
// password changed, the backup ended and the database closed; the copy
// restored from the backup reads the changed password, with one individual.
TEST(BaseRestore, AnUpdateMadeWhileTheBackupRunsIsReadInTheRestoredCopy) {
  const std::string out = InBackupRuntime([](const std::string& dir) {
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
    if (result == 0) result = base.Copy(name, copy, nullptr);
    if (result == 0) result = base.Open(name, 2, &dict, 0);
    if (result == 0) result = base.BeginIncrementalBackup(backup);
    std::string text = "setup " + N(result);
    if (result != 0) return text;
    text += " ANNA " + N(StoreUser(&base, "ANNA"));
    text += " change " + ChangePasswords(&base, "pw", "second");
    text += " end " + N(base.EndIncrementalBackup());
    text += " close " + N(base.Close());
    text += " | restore " + N(base.RestoreBackup(copy, backup, nullptr));
    text += " open " + N(base.Open(copy, 2, &dict, 0));
    text += " [" + Users(&base, ZR_CLASS_GROUP) + " " + Users(&base, ZR_CLASS_INDIVIDUAL) + "] " +
            Passwords(&base, {"pw", "second"});
    base.Close();
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "setup 0 ANNA 0 change 0 0 -2005 end 0 close 0 | restore 0 open 0"
                 " [ANNAS:-2 -2005 ANNA:-1 -2005] ANNA=second -2005");
}

// A restore of a copy from the backup that holds one user (the individual
// and its group, stored with the group's rights in four transactions),
// each call of each kind of
// file call failed in turn (EIO) on a fresh copy and a power loss played
// back after it: the copy then opens and holds the users of the backup
// when the restore answered success, else the state at a transaction
// boundary (none, the rights alone, which show as none, the group alone,
// or all); a failed restore may
// leave the data file a transaction ahead of the index file, whose root
// extent then holds another number of objects than the data file
// recorded: the open refuses it (-2622) and a re-index brings it to such a
// state. The faultless restore
// first: "<its answer> <the users> |", then each offending "kind n
// (answer): the users found". The copy has no recovery file and the
// restore's transactions reach its files unsynced, made durable by the
// close's consistency point alone: a failed sync of the data file there
// once left the index file synced after it, and after the power loss the
// extents named both users, whom the data file lacked (-2017 for each). A
// failed sync could once also leave the copy's files with different
// modification stamps (-2614 at every later open).
TEST(BaseRestore, ARestoreWhoseFileCallsFailLeavesTheCopyAtATransactionBoundaryAfterAPowerLoss) {
  ZR_SKIP_FILE_CALL_SWEEP();
  std::string out = InBackupRuntime([](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str()), name((dir + "/db").c_str()), copy((dir + "/copy").c_str());
    const ZrString backup((dir + "/backup").c_str());
    ZrClassDict dict;
    ZrBase base;
    int result = BackedUpWithAnna(dict, base, dictName, name, copy, backup);
    if (result == 0) result = base.EndIncrementalBackup();
    if (result == 0) result = base.Close();
    if (result != 0) return "setup " + N(result);
    std::error_code failed;
    std::filesystem::copy(dir + "/copy", dir + "/copy.kept", std::filesystem::copy_options::recursive, failed);
    std::filesystem::copy(dir + "/backup", dir + "/backup.kept", std::filesystem::copy_options::recursive, failed);
    if (failed) return "copy " + failed.message();
    auto restore = [&] {
      std::error_code ignored;
      for (const char* part : {"/copy", "/backup"}) {
        std::filesystem::remove_all(dir + part, ignored);
        std::filesystem::copy(dir + part + ".kept", dir + part, std::filesystem::copy_options::recursive, ignored);
      }
    };
    auto users = [&] {
      ZrBase reader;
      reader.Connect(ZrString("LOCAL"));
      const int opened = reader.Open(copy, 2, &dict, 0);
      if (opened != 0) return "open " + N(opened);
      const std::string found = Users(&reader, ZR_CLASS_GROUP) + " " + Users(&reader, ZR_CLASS_INDIVIDUAL);
      const int closed = reader.Close();
      return closed != 0 ? "close " + N(closed) : found;
    };
    const std::string before = users();
    const struct {
      bksport::Call call;
      const char* name;
    } kinds[] = {{bksport::Call::kOpen, "open"},   {bksport::Call::kClose, "close"}, {bksport::Call::kRead, "read"},
                 {bksport::Call::kWrite, "write"}, {bksport::Call::kSeek, "seek"},   {bksport::Call::kSync, "sync"},
                 {bksport::Call::kSize, "size"},   {bksport::Call::kReserve, "reserve"},
                 {bksport::Call::kLock, "lock"},   {bksport::Call::kName, "name"},   {bksport::Call::kDirectory, "dir"},
                 {bksport::Call::kQuery, "query"}};
    long counts[std::size(kinds)];
    std::string after;
    std::string text = InChild([&] {
      long start[std::size(kinds)];
      for (size_t k = 0; k < std::size(kinds); ++k) start[k] = bksport::CallCount(kinds[k].call);
      const int restored = base.RestoreBackup(copy, backup, nullptr);
      std::string calls;
      for (size_t k = 0; k < std::size(kinds); ++k) calls += N(bksport::CallCount(kinds[k].call) - start[k]) + " ";
      return calls + N(restored) + " " + users();
    });
    std::istringstream listed(text);
    for (long& count : counts) listed >> count;
    if (!listed) return "counts: " + text;
    std::getline(listed >> std::ws, after);
    // The users after the faultless restore, without its answer.
    const std::string restoredUsers = after.substr(after.find(' ') + 1);
    text = after + " |";
    for (size_t k = 0; k < std::size(kinds); ++k) {
      for (long n = 1; n <= counts[k]; ++n) {
        restore();
        text += InChild([&] {
          bksport::RecordWrites(true);
          bksport::FailCall(kinds[k].call, static_cast<int>(n), EIO);
          const int restored = base.RestoreBackup(copy, backup, nullptr);
          bksport::ClearFaults();
          bksport::DropUnsyncedWrites();
          bksport::RecordWrites(false);
          std::string found = users();
          // The data file ahead of the index file: a re-index enters its
          // objects in the extents. So it does for an extent of the
          // individuals that counts one whose record the data file lacks:
          // the open asks for a login that finds nobody (-2309).
          if (restored < 0 && (found == "open -2622" || found == "open -2309")) {
            ZrBase repair;
            repair.Connect(ZrString("LOCAL"));
            const int reindexed = repair.ReIndex(copy, 0, nullptr);
            found = reindexed != 0 ? "reindex " + N(reindexed) : users();
          }
          // The backup's transactions up to the group's: the group alone.
          const std::string first = "ANNAS:-2 -2005 -2005";
          if (found == restoredUsers || (restored < 0 && (found == before || found == first))) return std::string();
          return std::string(" ") + kinds[k].name + " " + N(n) + " (" + N(restored) + "): " + found;
        });
      }
    }
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "0 ANNAS:-2 -2005 ANNA:-1 -2005 |");
}

namespace {

// Ends the backup file as a process killed while it wrote the group of
// the log's last store leaves it: behind that store's main entity, without
// its body, with the header of a file open for writing. With `trailerOnly`
// as a process killed after its last commit leaves it: without the trailer
// of the clean close.
bool TearLastStore(const std::string& path, bool trailerOnly = false, size_t bodyBytes = 0) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto word = [&](size_t at) {
    uint32_t w = 0;
    for (int i = 3; i >= 0; --i) w = w << 8 | static_cast<unsigned char>(bytes[at + i]);
    return w;
  };
  size_t end = 0;
  for (size_t at = 16; at + 16 <= bytes.size();) {
    const uint32_t length = word(at + 8);
    if (length < 20 || at + length > bytes.size()) return false;
    const uint32_t type = word(at + 4) & ~0x20000000u;
    if (!trailerOnly && type == 0x80006005u) end = at + length + bodyBytes;
    if (trailerOnly && type == 0x6010u && at + length == bytes.size()) end = at;
    at += length;
  }
  if (end == 0 || end > bytes.size()) return false;
  bytes.resize(end);
  for (int i = 0; i < 4; ++i) bytes[12 + i] = 0;  // no clean close
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return true;
}

// The database's files as they stand, or put back as they stood.
void SaveFiles(const std::string& dir, const std::string& as) {
  std::filesystem::remove_all(dir + "/" + as);
  std::filesystem::copy(dir + "/db", dir + "/" + as, std::filesystem::copy_options::recursive);
}
void PutBack(const std::string& dir, const std::string& from) {
  std::filesystem::remove_all(dir + "/db");
  std::filesystem::copy(dir + "/" + from, dir + "/db", std::filesystem::copy_options::recursive);
}

// The database with user ANNA (password "pw"), its copy as the full
// backup and an incremental backup begun before the user was stored:
// the store's and the close's codes.
std::string MakeBackedUpUser(const std::string& dir) {
  return InBackupRuntime(dir, [](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    ZrClassDict dict;
    ZrBase base;
    int result = CreateCopyAndOpen(dict, base, ZrString((dir + "/dict").c_str()), ZrString((dir + "/db").c_str()),
                                   ZrString((dir + "/copy").c_str()));
    if (result == 0) result = base.BeginIncrementalBackup(ZrString((dir + "/backup").c_str()));
    if (result == 0) result = StoreUser(&base, "ANNA");
    const int closed = base.Close();
    dict.Close();
    return N(result) + " " + N(closed);
  });
}

// The backup restored into a fresh copy of the full backup through the
// connected base, which then opens the copy: the passwords there.
std::string RestoreIntoCopy(const std::string& dir, ZrClassDict& dict, ZrBase& base,
                            std::initializer_list<const char*> candidates) {
  std::filesystem::remove_all(dir + "/restored");
  std::filesystem::copy(dir + "/copy", dir + "/restored", std::filesystem::copy_options::recursive);
  const ZrString restored((dir + "/restored").c_str());
  std::string text = "restore " + N(base.RestoreBackup(restored, ZrString((dir + "/backup").c_str()), nullptr));
  text += " open " + N(base.Open(restored, 2, &dict, 0));
  text += " copy " + Passwords(&base, candidates);
  return text;
}

// Opens the database (its backup goes on), changes every password from
// `from` to `to`, closes it; then restores the backup into a fresh copy of
// the full backup: the passwords of the database and of the copy. Without
// `from` only the restore runs, the database not opened first.
std::string ChangeAndRestore(const std::string& dir, const char* from, const char* to,
                             std::initializer_list<const char*> candidates) {
  return InBackupRuntime(dir, [&](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    ZrClassDict dict;
    ZrBase base;
    int result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Open(ZrString((dir + "/dict").c_str()), 4, nullptr, 0);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    std::string text;
    if (from != nullptr) {
      if (result == 0) result = base.Open(ZrString((dir + "/db").c_str()), 2, &dict, 0);
      text = "open " + N(result);
      if (result != 0) return text;
      text += " " + ChangePasswords(&base, from, to);
      text += " db " + Passwords(&base, candidates);
      text += " close " + N(base.Close()) + " ";
    } else {
      if (result != 0) return "connect " + N(result);
      // As an open before it leaves the base: the dictionary without factories.
      base.SetOpenDictWithFactory(0);
    }
    text += RestoreIntoCopy(dir, dict, base, candidates);
    base.Close();
    dict.Close();
    return text;
  });
}

}  // namespace

// A process that ended while its backup wrote a transaction leaves the
// backup file with more than the database holds: a store whose group lost
// its body, or whole transactions whose group commit never reached the
// data file. When the backup goes on, that part of the file goes, and the
// database's next transaction, which takes the same tid again, is replayed
// by a restore: the restored copy holds what the database holds.
TEST(BaseRestore, WhatABackupHeldBeyondTheDatabaseAtAKillGoesWhenTheBackupGoesOn) {
  TempDir dir;
  ASSERT_EQ(MakeBackedUpUser(dir.path()), "0 0");
  const std::string log = dir / "backup/backup/f0000000.zrd";
  const auto candidates = {"pw", "bert", "carl", "dora", "emil"};
  // 1. A change whose store lost its body in the backup, the database as
  // before it: the next change takes its place.
  SaveFiles(dir.path(), "before");
  EXPECT_EQ(ChangeAndRestore(dir.path(), "pw", "bert", candidates).substr(0, 27), "open 0 0 0 -2005 db ANNA=be");
  PutBack(dir.path(), "before");
  ASSERT_TRUE(TearLastStore(log));
  EXPECT_EQ(ChangeAndRestore(dir.path(), "pw", "carl", candidates),
            "open 0 0 0 -2005 db ANNA=carl -2005 close 0 restore 0 open 0 copy ANNA=carl -2005");
  // 2. A whole change in the backup that the database lost.
  SaveFiles(dir.path(), "before");
  EXPECT_EQ(ChangeAndRestore(dir.path(), "carl", "dora", candidates).substr(0, 27), "open 0 0 0 -2005 db ANNA=do");
  PutBack(dir.path(), "before");
  ASSERT_TRUE(TearLastStore(log, true));
  EXPECT_EQ(ChangeAndRestore(dir.path(), "carl", "emil", candidates),
            "open 0 0 0 -2005 db ANNA=emil -2005 close 0 restore 0 open 0 copy ANNA=emil -2005");
}

// The same whole change that the database lost, when the backup file
// cannot be cut back (its truncation fails): the opening fails, and the
// backup keeps no change after the lost one (the failure went unnoticed,
// the next change went behind the lost one, and a restore replayed the
// lost change and passed over the new one of the same tid, the copy then
// holding what the database did not). The next opening cuts it and goes on.
TEST(BaseRestore, AnOpeningThatCannotCutTheBackupBackToTheDatabaseFails) {
  TempDir dir;
  ASSERT_EQ(MakeBackedUpUser(dir.path()), "0 0");
  const auto candidates = {"pw", "dora", "emil"};
  SaveFiles(dir.path(), "before");
  EXPECT_EQ(ChangeAndRestore(dir.path(), "pw", "dora", candidates).substr(0, 27), "open 0 0 0 -2005 db ANNA=do");
  PutBack(dir.path(), "before");
  ASSERT_TRUE(TearLastStore(dir / "backup/backup/f0000000.zrd", true));
  auto openWithoutCut = [](const std::string& dir) {
    ZrClassDict dict;
    ZrBase base;
    int result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Open(ZrString((dir + "/dict").c_str()), 4, nullptr, 0);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    if (result != 0) return "connect " + N(result);
    bksport::InjectFaultOnFile(bksport::Call::kSize, 1, bksport::Fault::kFail, EIO, "f0000000.zrd");
    const std::string text = "open " + N(base.Open(ZrString((dir + "/db").c_str()), 2, &dict, 0));
    bksport::ClearFaults();
    base.Close();
    dict.Close();
    return text;
  };
  EXPECT_EQ(InBackupRuntime(dir.path(), openWithoutCut), "open -2770");
  EXPECT_EQ(ChangeAndRestore(dir.path(), "pw", "emil", candidates),
            "open 0 0 0 -2005 db ANNA=emil -2005 close 0 restore 0 open 0 copy ANNA=emil -2005");
}

// A process that ended in the middle of writing a store's body leaves the
// backup's last entity cut short. A restore straight from that backup
// replays what the database holds, and the database opens again, its
// backup going on where the torn group began. (The restore stopped at the
// store with -2777, and the database did not open any more, -2772.)
TEST(BaseRestore, ABackupTornInsideABodyRestoresAndGoesOn) {
  TempDir dir;
  ASSERT_EQ(MakeBackedUpUser(dir.path()), "0 0");
  const std::string log = dir / "backup/backup/f0000000.zrd";
  const auto candidates = {"pw", "bert", "carl"};
  SaveFiles(dir.path(), "before");
  EXPECT_EQ(ChangeAndRestore(dir.path(), "pw", "bert", candidates).substr(0, 27), "open 0 0 0 -2005 db ANNA=be");
  PutBack(dir.path(), "before");
  // The body's header and four bytes of its fields.
  ASSERT_TRUE(TearLastStore(log, false, 20));
  EXPECT_EQ(ChangeAndRestore(dir.path(), nullptr, nullptr, candidates), "restore 0 open 0 copy ANNA=pw -2005");
  EXPECT_EQ(ChangeAndRestore(dir.path(), "pw", "carl", candidates),
            "open 0 0 0 -2005 db ANNA=carl -2005 close 0 restore 0 open 0 copy ANNA=carl -2005");
}

// A backup whose disk has no room for a while: each write of the backup
// file in turn fails with ENOSPC while a password change is made. The
// change that the backup could not take is refused and not in the
// database; the next change, made once there is room again, is. The
// backup restores into the copy what the database holds.
TEST(BaseRestore, AChangeTheFullBackupDiskRefusedLeavesABackupThatRestores) {
  std::string wrong;
  for (int n = 1; n <= 12; ++n) {
    const std::string out = InBackupRuntime([n](const std::string& dir) {
      ZrSetObjectRegistry(ZrMgr::ObjectDoor());
      const ZrString dictName((dir + "/dict").c_str()), name((dir + "/db").c_str()), copy((dir + "/copy").c_str());
      const ZrString backup((dir + "/backup").c_str());
      ZrClassDict dict;
      ZrBase base;
      const int result = BackedUpWithAnna(dict, base, dictName, name, copy, backup);
      std::string text = "setup " + N(result);
      if (result != 0) return text;
      bksport::InjectFaultOnFile(bksport::Call::kWrite, n, bksport::Fault::kFail, ENOSPC, "f0000000.zrd");
      const std::string refused = ChangePasswords(&base, "pw", "lost");
      bksport::ClearFaults();
      text += " full " + std::string(refused == "0 0 -2005" ? "taken" : "refused");
      text += " room " + ChangePasswords(&base, "pw", "kept") + " " + ChangePasswords(&base, "lost", "kept");
      const std::string held = Passwords(&base, {"pw", "lost", "kept"});
      text += " end " + N(base.EndIncrementalBackup());
      text += " close " + N(base.Close());
      text += " | restore " + N(base.RestoreBackup(copy, backup, nullptr));
      text += " open " + N(base.Open(copy, 2, &dict, 0));
      const std::string restored = Passwords(&base, {"pw", "lost", "kept"});
      text += " " + std::string(restored == held ? "same" : "differs: " + restored + " for " + held);
      base.Close();
      dict.Close();
      return text;
    });
    // A fault after the change's last write of the backup leaves it taken.
    if (out.find(" close 0 | restore 0 open 0 same") == std::string::npos) wrong += "\n" + N(n) + ": " + out;
  }
  EXPECT_EQ(wrong, "");
}


namespace {

// The header of the last entity of `type` in file `number` of the log in
// `directory`; a zero length when there is none.
zr_log_entity_header_t LastOfType(const std::string& directory, uint32_t number, uint32_t type) {
  zr_log_entity_header_t last{};
  ZrFileLog log(ZrFileLog::kDefaultMaxSize);
  if (log.Open(ZrString(directory.c_str()), number, ZR_LOG_READ) < 0) return last;
  uint32_t position = 0;
  zr_log_entity_header_t header{};
  // Reading goes on into the next file: its positions start again.
  while (log.ReadEntityHeader(&header) >= 0 && header.position >= position) {
    position = header.position;
    if ((header.entityType & ~ZR_LOG_STAMPED) == type) last = header;
    if (log.Skip() < 0) break;
  }
  log.Close();
  return last;
}

// The end of the last entity "started" of file `number` of the log in
// `directory`: where a cut leaves that transaction without its end.
uint32_t BehindTheLastStart(const std::string& directory, uint32_t number) {
  const zr_log_entity_header_t last = LastOfType(directory, number, ZR_ENT_STARTED);
  return last.length != 0 ? last.position + last.length : 0;
}

// The original in `dir` with its copy, its backup begun and ANNA stored
// (BackedUpWithAnna), then per step a switch of the backup file and the
// change of the passwords from the step's first to its second; the backup
// is ended and the original closed. The codes of each step.
std::string BackedUpWithSwitches(ZrClassDict& dict, ZrBase& base, const std::string& dir,
                                 std::initializer_list<std::pair<const char*, const char*>> steps) {
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  const ZrString dictName((dir + "/dict").c_str()), name((dir + "/db").c_str()), copy((dir + "/copy").c_str());
  const int result = BackedUpWithAnna(dict, base, dictName, name, copy, ZrString((dir + "/backup").c_str()));
  std::string text = "setup " + N(result);
  if (result != 0) return text;
  for (const auto& step : steps) {
    ZrString closed, opened;
    // The switch before the change: the operands of one expression are not
    // evaluated in a fixed order.
    const int switched = base.SwitchBackup(closed, opened);
    text += " switch " + N(switched) + " change " + ChangePasswords(&base, step.first, step.second);
  }
  text += " end " + N(base.EndIncrementalBackup());
  return text + " close " + N(base.Close());
}

// Writes `word` little-endian over the four bytes at `offset` of a file.
bool Overwrite(const std::string& path, uint32_t offset, uint32_t word) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  const char bytes[4] = {static_cast<char>(word), static_cast<char>(word >> 8), static_cast<char>(word >> 16),
                         static_cast<char>(word >> 24)};
  file.seekp(offset);
  file.write(bytes, sizeof bytes);
  return static_cast<bool>(file);
}

}  // namespace

// A backup file of the middle of a sequence whose last transaction lost its
// end (the file cut behind that transaction's start): the transactions of
// the next file cannot follow it. The restore stops with -2654 at the
// boundary before it instead of answering success with the next file's
// transactions begun inside the open one, which went with it at the close.
TEST(BaseRestore, ABackupFileCutInsideItsLastTransactionStopsTheRestoreThere) {
  std::string out = InBackupRuntime([](const std::string& dir) {
    namespace fs = std::filesystem;
    const ZrString copy((dir + "/copy").c_str()), backup((dir + "/backup").c_str());
    ZrClassDict dict;
    ZrBase base;
    std::string text = BackedUpWithSwitches(dict, base, dir, {{"pw", "second"}, {"second", "fourth"}});
    std::error_code failed;
    fs::copy(dir + "/copy", dir + "/whole", fs::copy_options::recursive, failed);
    fs::copy(dir + "/backup", dir + "/cut", fs::copy_options::recursive, failed);
    if (failed) return text + " copy " + failed.message();
    const uint32_t cut = BehindTheLastStart(dir + "/cut/backup/", 1);
    text += " cut " + N(cut != 0 && cut < fs::file_size(dir + "/cut/backup/f0000001.zrd"));
    fs::resize_file(dir + "/cut/backup/f0000001.zrd", cut, failed);
    // The whole backup restores every change.
    text += " | whole " + N(base.RestoreBackup(ZrString((dir + "/whole").c_str()), backup, nullptr));
    text += " open " + N(base.Open(ZrString((dir + "/whole").c_str()), 2, &dict, 0));
    text += " " + Passwords(&base, {"pw", "second", "fourth"});
    base.Close();
    Notices notices;
    base.GetExcMgr(1)->ChangeExceptionCallback(&notices);
    text += " | cut " + N(base.RestoreBackup(copy, ZrString((dir + "/cut").c_str()), nullptr)) + notices.text;
    base.GetExcMgr(1)->ChangeExceptionCallback(nullptr);
    text += " open " + N(base.Open(copy, 2, &dict, 0));
    text += " [" + Users(&base, ZR_CLASS_GROUP) + " " + Users(&base, ZR_CLASS_INDIVIDUAL) + "] " +
            Passwords(&base, {"pw", "second", "fourth"});
    base.Close();
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "setup 0 switch 0 change 0 0 -2005 switch 0 change 0 0 -2005 end 0 close 0 cut 1"
                 " | whole 0 open 0 ANNA=fourth -2005"
                 " | cut -2654 open 0 [ANNAS:-2 -2005 ANNA:-1 -2005] ANNA=pw -2005");
}

// The last backup file's commit of a transaction with its type word
// damaged into one that no entity has: the restore cannot apply it and
// stops with -42 instead of passing the entity over and answering success
// with the transaction gone. The commit is the backup's newest entity, so
// the restore's opening, which reads the backup from its end for the newest
// tid, meets it first and stops there: nothing is replayed, the copy stays
// as it was made (before ANNA).
TEST(BaseRestore, ACommitOfAnUnknownTypeInTheLastBackupFileStopsTheRestoreWith42) {
  std::string out = InBackupRuntime([](const std::string& dir) {
    namespace fs = std::filesystem;
    ZrClassDict dict;
    ZrBase base;
    std::string text = BackedUpWithSwitches(dict, base, dir, {{"pw", "second"}});
    const zr_log_entity_header_t commit = LastOfType(dir + "/backup/backup/", 1, ZR_ENT_COMMITTED);
    text += " commit " + N(commit.length != 0);
    // The intact backup, then the commit's type word as a foreign type and
    // as single flipped bits of the committed type 0x6003.
    for (uint32_t type : {uint32_t{ZR_ENT_COMMITTED}, 0x6099u, 0x7003u, 0x6083u, 0x1006003u, 0x80006003u}) {
      const std::string target = dir + "/c" + N(type), damaged = dir + "/b" + N(type);
      std::error_code failed;
      fs::copy(dir + "/copy", target, fs::copy_options::recursive, failed);
      fs::copy(dir + "/backup", damaged, fs::copy_options::recursive, failed);
      if (failed || !Overwrite(damaged + "/backup/f0000001.zrd", commit.position + ZR_LOG_ENT_OFF_TYPE, type))
        return text + " copy " + failed.message();
      char word[16];
      std::snprintf(word, sizeof word, "%x", type);
      text += " | " + std::string(word) + " " +
              N(base.RestoreBackup(ZrString(target.c_str()), ZrString(damaged.c_str()), nullptr));
      text += " open " + N(base.Open(ZrString(target.c_str()), 2, &dict, 0));
      text += " " + Passwords(&base, {"pw", "second"});
      base.Close();
    }
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "setup 0 switch 0 change 0 0 -2005 end 0 close 0 commit 1"
                 " | 6003 0 open 0 ANNA=second -2005"
                 " | 6099 -42 open 0 -2005"
                 " | 7003 -42 open 0 -2005"
                 " | 6083 -42 open 0 -2005"
                 " | 1006003 -42 open 0 -2005"
                 " | 80006003 -42 open 0 -2005");
}

// A process killed after two transactions, a change of ANNA's password and
// the deletion of ANNA, leaves its backup file as an open writer leaves it,
// its end found again by the scan. A damaged commit of the change (a field,
// or its length word) with the deletion whole behind it is damage, not the
// torn end of the file: the restore stops there with -2777, the copy
// before that transaction, instead of answering success with both
// transactions gone. A damaged commit of the deletion, the file's last
// entity, is its torn end: the restore keeps the change.
TEST(BaseRestore, ADamagedCommitInAKilledBackupStopsTheRestoreUnlessItIsTheLastEntity) {
  TempDir dir;
  const std::string killed = InBackupRuntime(dir.path(), [](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str()), name((dir + "/db").c_str()), copy((dir + "/copy").c_str());
    ZrClassDict dict;
    ZrBase base;
    const int result = BackedUpWithAnna(dict, base, dictName, name, copy, ZrString((dir + "/backup").c_str()));
    std::string text = "setup " + N(result);
    text += " change " + ChangePasswords(&base, "pw", "second");
    // Where the commits of the change and of the deletion lie, for the
    // damage below.
    const std::string backup = dir + "/backup/backup/";
    std::ofstream commits(dir + "/commits");
    commits << LastOfType(backup, 0, ZR_ENT_COMMITTED).position;
    text += " delete " + DeleteIndividuals(&base);
    commits << " " << LastOfType(backup, 0, ZR_ENT_COMMITTED).position << std::flush;
    std::ofstream(dir + "/reached") << text;
    kill(getpid(), SIGKILL);
    return text;
  });
  EXPECT_EQ(killed, "<killed 9>");
  ASSERT_EQ(ReadFile(dir / "reached"), "setup 0 change 0 0 -2005 delete 0 -2005");
  const std::string log = dir / "backup/backup/f0000000.zrd";
  uint32_t change = 0, deletion = 0;
  std::istringstream(ReadFile(dir / "commits")) >> change >> deletion;
  ASSERT_LT(change, deletion);
  std::filesystem::copy(dir / "backup", dir / "whole", std::filesystem::copy_options::recursive);
  const struct {
    const char* name;
    uint32_t offset;  // 0: the backup as the kill left it
    uint32_t word;
    const char* restored;
  } cases[] = {
      {"whole", 0, 0, "restore 0 open 0 copy -2005"},
      {"change's tid", change + 16, 0x7777, "restore -2777 open 0 copy ANNA=pw -2005"},
      {"change's length", change + ZR_LOG_ENT_OFF_LENGTH, 0x7FFFFFF0, "restore -2777 open 0 copy ANNA=pw -2005"},
      {"deletion's tid", deletion + 16, 0x7777, "restore 0 open 0 copy ANNA=second -2005"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir / "backup");
    std::filesystem::copy(dir / "whole", dir / "backup", std::filesystem::copy_options::recursive);
    if (c.offset != 0) {
      ASSERT_TRUE(Overwrite(log, c.offset, c.word)) << c.name;
    }
    EXPECT_EQ(ChangeAndRestore(dir.path(), nullptr, nullptr, {"pw", "second"}), c.restored) << c.name;
  }
}
