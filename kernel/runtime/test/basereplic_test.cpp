// Replication and incremental backup of a real local database through its
// administration object and its base, with the suite's own agent modules
// ("replicatorAgent" of the replication module, "backupAgent" of the
// backup module), each case in a child process that starts the runtime.
// The replica server cannot be reached, so a buffered agent keeps the
// changes in its replica log inside the database directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "runtimechild.h"
#include "ftrans.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrdbevents.h"
#include "zrevent.h"
#include "zrevlogent.h"
#include "zrrepldesc.h"
#include "zrrepswitch.h"
#include "zrstorageevents.h"
#include "zrtransaction.h"

namespace {

std::string N(long value) { return std::to_string(value); }

const uint32_t kActionFamily = 0x10004;
const uint32_t kBufferedHighAvailability = 0xD000000;

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Keeps the text of each action or failure event it is told of.
class Recorder : public ZrEventListener {
 public:
  explicit Recorder(std::vector<std::string>* seen) : seen_(seen) {}
  int Notify(const ZrEvent* event) override {
    const char* text = event->GetMessageText();
    seen_->push_back(text != nullptr ? text : "");
    return 0;
  }

 private:
  std::vector<std::string>* seen_;
};

// A dictionary in `dir`/dict and a database of it in `dir`/db, created,
// closed and opened again.
struct OpenDatabase {
  OpenDatabase(const std::string& dir, unsigned short openMode) : name((dir + "/db").c_str()) {
    result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.baseOpen(ZrString((dir + "/dict").c_str()), 4, 1, &dict, nullptr);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    if (result == 0) result = base.Create(name, ZrString(""), &dict, nullptr);
    if (result == 0) result = base.Close();
    if (result == 0) result = Reopen(openMode);
  }
  ~OpenDatabase() {
    if (base.GetState() == ZrBaseOpened) base.Close();
    if (dict.GetState() == ZrBaseOpened) dict.ZrBase::Close();
  }
  int Reopen(unsigned short openMode) {
    int opened = base.Open(name, openMode, &dict, 0);
    if (opened == 0 && base.GetAdmin() != nullptr) {
      ZrEventMessageDispatcher* dispatcher = base.GetAdmin()->GetDispatcher();
      dispatcher->RegisterListener(0xFFFFFFFF, kActionFamily, new Recorder(&seen));
      dispatcher->RegisterListener(0xFFFFFFFF, ZrTextMessageEvent::kFamily, new Recorder(&seen));
    }
    return opened;
  }
  std::string Seen() {
    std::string text;
    for (const std::string& line : seen) text += "[" + line + "]";
    seen.clear();
    return text;
  }
  // The first agent's flags, or the walk's error.
  std::string FirstAgent() {
    unsigned long index = 0;
    ZrReplicatorDesc agent(1);
    int result = base.GetAdmin()->GetReplicationAgent(index, agent);
    if (result < 0) return N(result);
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%x", agent.GetFlags());
    return std::string(agent.GetAgentName().StrGet()) + " " + N(agent.GetAgentId()) + " " + flags;
  }
  ZrString name;
  ZrClassDict dict;
  ZrBase base;
  std::vector<std::string> seen;
  int result = 0;
};

}  // namespace

TEST(BaseReplication, ABufferedReplicatorAgentIsEnabledAndThenForcedOff) {
  std::string out = InRuntime(ZrSingleTransaction, [](const std::string& dir) {
    OpenDatabase db(dir, 4);
    std::string text = "open " + N(db.result);
    if (db.result != 0) return text;
    ZrAdmin* admin = db.base.GetAdmin();
    // The administration object is called under the base's writer lock,
    // as the base and its shell call it.
    auto locked = [&](auto call) {
      MTXChecker guard("BaseReplication", 1, &db.base);
      return N(call());
    };
    text += " enabled " + N(admin->IsReplicationEnabled());
    ZrReplicatorDesc agent(1);
    agent.SetAgentName(ZrString("replicatorAgent"));
    agent.SetServerName(ZrString("replicahost"));
    agent.SetBaseName(ZrString("copy"));
    agent.SetFlags(kBufferedHighAvailability);
    text += " add " + locked([&] { return admin->AddReplicationAgent(agent, 0); });
    text += " id " + N(agent.GetAgentId());
    db.seen.clear();
    text += " | enable " + locked([&] { return admin->EnableReplication(); });
    text += " enabled " + N(admin->IsReplicationEnabled());
    text += " log " + N(Exists(dir + "/db/replication_replicahost_1"));
    text += " " + db.Seen();
    text += " again " + locked([&] { return admin->EnableReplication(); });
    text += " " + db.Seen();
    // Unforced disabling is no longer offered.
    text += " | disable " + locked([&] { return admin->DisableReplication(); });
    text += " " + db.Seen();
    text += " enabled " + N(admin->IsReplicationEnabled());
    // Forced off through the base, on the closed database.
    text += " | close " + N(db.base.Close());
    text += " forced " + N(db.base.ForceDisableReplication(db.name));
    text += " reopen " + N(db.Reopen(2));
    text += " enabled " + N(db.base.GetAdmin()->IsReplicationEnabled());
    text += " agent " + db.FirstAgent();
    return text;
  });
  // Enabling reports action 22; the stored agent keeps its buffered
  // scenario and is marked disabled (bit 31) by the forced switch-off.
  std::string enabled = GetActionText(22);
  EXPECT_EQ(out, "open 0 enabled 0 add 0 id 1 | enable 0 enabled 1 log 1 [" + enabled +
                     "] again -2650  | disable -2996 [Disable replication failed because] enabled 1"
                     " | close 0 forced 0 reopen 0 enabled 0 agent replicatorAgent 1 0x8d000000");
}

// A replicated transaction that aborts moves the database's position on:
// the abort took a sequence number, and its agents and their replicas stand
// there. The close writes that position, so the next opening starts its
// agents from it. (The opening started from the last commit instead, and a
// replica that had applied the abort refused that start with -2654.)
TEST(BaseReplication, ThePositionOfAnAbortedTransactionOutlivesTheClose) {
  std::string out = InRuntime(ZrSingleTransaction, [](const std::string& dir) {
    OpenDatabase db(dir, 4);
    std::string text = "open " + N(db.result);
    if (db.result != 0) return text;
    auto locked = [&](auto call) {
      MTXChecker guard("BaseReplication", 1, &db.base);
      return N(call());
    };
    ZrReplicatorDesc agent(1);
    agent.SetAgentName(ZrString("replicatorAgent"));
    agent.SetServerName(ZrString("replicahost"));
    agent.SetBaseName(ZrString("copy"));
    agent.SetFlags(kBufferedHighAvailability);
    text += " add " + locked([&] { return db.base.GetAdmin()->AddReplicationAgent(agent, 0); });
    text += " enable " + locked([&] { return db.base.GetAdmin()->EnableReplication(); });
    auto position = [&](uint32_t& tid, uint32_t& sid) {
      ZrDateTime time;
      ZrReplicatorSwitch* sw = static_cast<ZrLocalAdmin*>(db.base.GetAdmin())->GetReplicatorSwitch();
      return sw != nullptr ? sw->GetModificationStamps(time, tid, sid) : -1;
    };
    uint32_t beforeTid = 0, beforeSid = 0;
    text += " position " + N(position(beforeTid, beforeSid));
    {
      MTXChecker guard("BaseReplication", 1, &db.base);
      FileTransactionManager* manager = db.base.InternalTransaction();
      text += " begin " + N(manager->Begin(nullptr, 0, 0));
      manager->Abort(nullptr, 0, 0);
    }
    uint32_t tid = 0, sid = 0;
    position(tid, sid);
    text += " aborted at +" + N(tid - beforeTid) + "," + N(sid);
    text += " | close " + N(db.base.Close());
    text += " reopen " + N(db.Reopen(4));
    uint32_t again = 0, againSid = 0;
    position(again, againSid);
    text += again == tid && againSid == sid ? " same position" : " position " + N(again) + "," + N(againSid);
    return text;
  });
  // The transaction's start took sid 1, its abort sid 2.
  EXPECT_EQ(out, "open 0 add 0 enable 0 position 0 begin 1 aborted at +1,2 | close 0 reopen 0 same position");
}

TEST(BaseReplication, AnIncrementalBackupRunsThroughTheBackupAgentUntilItsEnd) {
  std::string out = InRuntime(ZrSingleTransaction, [](const std::string& dir) {
    OpenDatabase db(dir, 4);
    std::string text = "open " + N(db.result);
    if (db.result != 0) return text;
    text += " running " + N(db.base.IsIncrementalBackupRunning());
    text += " end " + N(db.base.EndIncrementalBackup());
    text += " | begin " + N(db.base.BeginIncrementalBackup(ZrString((dir + "/backup").c_str())));
    text += " running " + N(db.base.IsIncrementalBackupRunning());
    text += " enabled " + N(db.base.GetAdmin()->IsReplicationEnabled());
    text += " agent " + db.FirstAgent();
    text += " | end " + N(db.base.EndIncrementalBackup());
    text += " running " + N(db.base.IsIncrementalBackupRunning());
    text += " agent " + db.FirstAgent();
    text += " end " + N(db.base.EndIncrementalBackup());
    return text;
  });
  EXPECT_EQ(out, "open 0 running 0 end -2066 | begin 0 running 1 enabled 1 agent backupAgent 1 0x0"
                 " | end 0 running 0 agent -2002 end -2066");
}
