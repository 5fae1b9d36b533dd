// The replication view of a primary: agents added with their gaps filled,
// modes, ambiguous and exact removals, the comparison of a replica that is
// a copy of the primary and of one that is not, the buffer size of an agent
// that does not run. The online versioning administration: resolution of
// the replica by name with its failures and the bounded repetition after a
// stale identifier, the state mapping of ControlReplica, and a real server
// in a child process that loads the replica manager's operations for a
// superuser connection and refuses them to an ordinary one. The module
// entries of the library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ownprocess.h"
#include "recjob.h"
#include "serverchild.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrcallbk.h"
#include "zrclassdict.h"
#include "zrexcmgr.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrprocinfo.h"
#include "zrreplicaadmin.h"
#include "zrsadmcl.h"
#include "zrshoper.h"

namespace {

std::string S(const ZrString& text) { return text.StrGet() != nullptr ? text.StrGet() : ""; }

// A runtime, a dictionary and the databases "db" and "other" in `dir`;
// "copy" is a file copy of "db" made while it was closed.
void MakeDatabases(const TempDir& dir) {
  std::ofstream(dir / "zrtest.cfg") << "";
  setenv("ZRINIFILE", (dir / "zrtest.cfg").c_str(), 1);
  ASSERT_GE(InitZARN(ZrSingleTransaction, "admin", 0), 0);
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  ZrClassDict dict;
  ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
  ASSERT_EQ(dict.Create(ZrString((dir / "dict").c_str()), 4, 0, nullptr), 0);
  ASSERT_EQ(dict.BeginModify(), 0);
  ASSERT_EQ(dict.Link(), 0);
  ASSERT_EQ(dict.EndModify(), 0);
  for (const char* name : {"db", "other"}) {
    ZrBase made;
    ASSERT_EQ(made.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(made.Create(ZrString((dir / name).c_str()), ZrString(""), &dict, nullptr), 0);
    ASSERT_EQ(made.Close(), 0);
  }
  ASSERT_EQ(dict.Close(), 0);
  std::filesystem::copy(dir / "db", dir / "copy", std::filesystem::copy_options::recursive);
}

ZrReplicatorDesc Desc(const char* kind, const char* server, const char* database, uint32_t flags = 0) {
  ZrReplicatorDesc desc(1);
  desc.SetAgentName(ZrString(kind));
  desc.SetServerName(ZrString(server));
  desc.SetBaseName(ZrString(database));
  desc.SetFlags(flags);
  return desc;
}

// Counts the action announcements of a base.
struct CountedActions : ZrActionCallback {
  int ActionStarting() override {
    ++starts;
    return 0;
  }
  int ActionTerminated() override {
    ++ends;
    return 0;
  }
  int starts = 0;
  int ends = 0;
};

// A buffered scenario: an agent whose replica cannot be reached keeps the
// changes in its log.
const uint32_t kBuffered = 0xD000000;

unsigned short Count(ZrPrimaryDatabaseAdmin& admin) {
  admin.ClearReplicaDatabaseInfo();
  unsigned short count = 999;
  EXPECT_EQ(admin.GetNumberOfReplica(count), 0);
  return count;
}

}  // namespace

TEST(PrimaryDatabaseAdmin, AddFillsTheGapsAndRemoveRefusesAnAmbiguousRequest) {
  IN_OWN_PROCESS();
  TempDir dir;
  MakeDatabases(dir);
  ZrPrimaryDatabaseAdmin admin;
  unsigned short count = 0;
  ZrReplicatorDesc unbound = Desc("", "host", "");
  EXPECT_EQ(admin.GetNumberOfReplica(count), -2993);
  EXPECT_EQ(admin.AddReplica(unbound, ZrAddReplicaOnline), -2993);
  EXPECT_EQ(admin.RemoveReplica(unbound, 0), -2993);
  ZrBase base;
  ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
  ASSERT_GE(base.Open(ZrString((dir / "db").c_str()), 2, nullptr, 0), 0);
  ASSERT_EQ(admin.UseBase(&base), 0);
  EXPECT_EQ(Count(admin), 0);

  // An empty kind and database name take "replicatorAgent" and the
  // primary's logical name; an unset number becomes 0 and the flag bits
  // 16 to 19 and 28 to 31 go (the kernel then marks its first agent the
  // default replica).
  ZrReplicatorDesc first = Desc("", "hostA", "", kBuffered | 0xF00F0000);
  first.SetLogNumber(-1);
  ASSERT_GE(admin.AddReplica(first, ZrAddReplicaOnline), 0);
  EXPECT_EQ(S(first.GetAgentName()), "replicatorAgent");
  EXPECT_EQ(S(first.GetBaseName()), S(base.GetLogicalName()));
  EXPECT_EQ(first.GetLogNumber(), 0);
  EXPECT_EQ(first.GetFlags() & 0xF00E0000u, 0u);
  EXPECT_EQ(first.GetFlags() & 0xFF0FFFFu, kBuffered);
  EXPECT_NE(first.GetAgentId(), 0u);

  // A mode outside the three adds nothing, after the action was announced
  // as starting and as ended.
  ZrExcMgr* exceptions = base.GetExcMgr(1);
  ASSERT_NE(exceptions, nullptr);
  CountedActions actions;
  ZrActionCallback* previous = exceptions->ChangeActionCallback(&actions);
  ZrReplicatorDesc third = Desc("", "hostC", "", kBuffered);
  EXPECT_EQ(admin.AddReplica(third, static_cast<ZrAddReplicaMode>(3)), -2002);
  exceptions->ChangeActionCallback(previous);
  EXPECT_EQ(actions.starts, 1);
  EXPECT_EQ(actions.ends, 1);
  EXPECT_EQ(Count(admin), 1);

  // The same database on a second server.
  ZrReplicatorDesc second = Desc("", "hostB", "", kBuffered);
  ASSERT_GE(admin.AddReplica(second, ZrAddReplicaOnline), 0);
  ASSERT_EQ(Count(admin), 2);
  ZrReplicaDatabaseInfo* info = nullptr;
  ASSERT_EQ(admin.GetReplicaDatabaseInfo(1, info), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(S(info->GetBaseName()), S(base.GetLogicalName()));
  EXPECT_EQ(admin.GetReplicaDatabaseInfo(2, info), -2005);

  // A third server for the removals.
  ZrReplicatorDesc last = Desc("", "hostC", "", kBuffered);
  ASSERT_GE(admin.AddReplica(last, ZrAddReplicaOnline), 0);
  ASSERT_EQ(Count(admin), 3);

  // Removal: the database name alone matches every server, and so does an
  // empty request: nothing goes. Another kind matches nothing. A server
  // name makes it exact, with or without the database name: the agents on
  // the other servers do not match it.
  const struct {
    const char* kind;
    const char* server;
    bool database;
    int result;
    unsigned short left;
  } removals[] = {
      {"", "", true, -2002, 3},
      {"", "", false, -2002, 3},
      {"backupAgent", "hostA", false, -2002, 3},
      {"", "hostX", false, -2002, 3},
      {"", "hostA", false, 0, 2},
      {"", "hostC", true, 0, 1},
  };
  for (const auto& one : removals) {
    const ZrReplicatorDesc request =
        Desc(one.kind, one.server, one.database ? S(base.GetLogicalName()).c_str() : "");
    const int removed = admin.RemoveReplica(request, 1);
    EXPECT_EQ(removed < 0 ? removed : 0, one.result) << one.kind << "/" << one.server << "/" << one.database;
    EXPECT_EQ(Count(admin), one.left) << one.kind << "/" << one.server << "/" << one.database;
  }
  // The remaining agent goes by its identifier.
  ZrReplicatorDesc byId(1);
  byId.SetAgentId(second.GetAgentId());
  EXPECT_GE(admin.RemoveReplica(byId, 1), 0);
  EXPECT_EQ(Count(admin), 0);

  // A closed primary is refused.
  ASSERT_EQ(base.Close(), 0);
  EXPECT_EQ(admin.AddReplica(second, ZrAddReplicaOnline), -2008);
  EXPECT_EQ(admin.RemoveReplica(second, 0), -2008);
  admin.ReleaseBase();
}

TEST(PrimaryDatabaseAdmin, ReplicasAreReadAndComparedWithThePrimary) {
  IN_OWN_PROCESS();
  TempDir dir;
  MakeDatabases(dir);
  ZrBase base;
  ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
  ASSERT_GE(base.Open(ZrString((dir / "db").c_str()), 2, nullptr, 0), 0);
  ZrPrimaryDatabaseAdmin admin;
  ASSERT_EQ(admin.UseBase(&base), 0);
  for (const char* name : {"copy", "other"}) {
    ZrReplicatorDesc desc = Desc("", "replicahost", (dir / name).c_str(), kBuffered);
    ASSERT_GE(admin.AddReplica(desc, ZrAddReplicaOnline), 0) << name;
  }
  admin.ClearReplicaDatabaseInfo();
  const ZrDatabaseInfo* primary = nullptr;
  ASSERT_EQ(admin.RetrieveDatabaseInfo(primary), 0);
  ASSERT_NE(primary, nullptr);
  EXPECT_FALSE(primary->GetCreationTimeStamp().IsNullValue());

  // The replicas are read where the kernel says they are: here the local
  // files the copies were made into.
  ZrReplicaDatabaseInfo* copy = nullptr;
  ZrReplicaDatabaseInfo* other = nullptr;
  ASSERT_EQ(admin.GetReplicaDatabaseInfo(0, copy), 0);
  ASSERT_EQ(admin.GetReplicaDatabaseInfo(1, other), 0);
  EXPECT_EQ(S(copy->GetServerName()), "replicahost");
  const ZrDatabaseInfo* read = nullptr;
  copy->SetStatusText(ZrString("LOCAL"));
  ASSERT_GE(copy->RetrieveDatabaseInfo(read, 0), 0);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetCreationTimeStamp().Compare(primary->GetCreationTimeStamp()), 0);
  EXPECT_EQ(read->IsReplicationEnabled(), 0);
  EXPECT_EQ(static_cast<_ZrReplicaDatabaseInfo*>(copy)->GetInfoFlags() & 0x2, 0u);
  other->SetStatusText(ZrString("LOCAL"));
  ASSERT_GE(other->RetrieveDatabaseInfo(read, 0), 0);
  // Through the logical server, which cannot be reached, nothing is read
  // and nothing is cached.
  _ZrReplicaDatabaseInfo unreachable(&admin);
  unreachable.SetServerName(ZrString("replicahost"));
  unreachable.SetBaseName(ZrString((dir / "copy").c_str()));
  EXPECT_LT(unreachable.RetrieveDatabaseInfo(read, 1), 0);
  EXPECT_EQ(unreachable.GetCached(), nullptr);

  // The comparison, with the replica's record set beside the primary's and
  // no quality-of-service bits that could absorb a difference.
  copy->SetFlags(0);
  int status = 0;
  unsigned long tolerated = 0;
  const struct {
    const char* what;
    int field;  // 0 none, 1 creation, 2 modification, 3 transaction, 4 operation, 5 replication on
    int result;
    int status;
  } cases[] = {{"equal", 0, 0, 17},
               {"creation", 1, -2617, 17},
               {"modification", 2, -2614, 17},
               {"transaction", 3, -2654, 17},
               {"operation", 4, -2654, 17},
               {"replication enabled", 5, -2656, 17}};
  for (const auto& one : cases) {
    // The primary replicates; a replica that matches does not.
    auto* record = new ZrDatabaseInfo(*primary);
    record->replicationEnabled = 0;
    ZrDateTime later = record->creation;
    later.AddSeconds(5);
    switch (one.field) {
      case 1: record->creation = later; break;
      case 2: record->modification = later; break;
      case 3: ++record->transactionId; break;
      case 4: ++record->operationId; break;
      case 5: record->replicationEnabled = 1; break;
      default: break;
    }
    static_cast<_ZrReplicaDatabaseInfo*>(copy)->SetCached(record);
    status = 17;
    tolerated = 0;
    EXPECT_EQ(copy->CheckStatus(status, tolerated), one.result) << one.what;
    EXPECT_EQ(status, one.status) << one.what;
    EXPECT_EQ(tolerated, 0u) << one.what;
  }

  // Re-enabling: a replica that replicates, was made apart or is ahead of
  // the primary refuses; one that matches is left alone. (A fresh local
  // primary has no modification stamp and no identifiers yet, so no
  // replica can be behind it here.)
  const struct {
    const char* what;
    int field;  // 1 replication on, 2 other creation, 3 ahead, 0 equal
    int result;
  } reenabling[] = {{"replicating", 1, -2656}, {"made apart", 2, -2617}, {"ahead", 3, -2657}, {"equal", 0, 0}};
  for (const auto& one : reenabling) {
    auto* record = new ZrDatabaseInfo(*primary);
    record->replicationEnabled = one.field == 1 ? 1 : 0;
    if (one.field == 2) record->creation.AddSeconds(-86400);
    if (one.field == 3) ++record->transactionId;
    auto* replica = static_cast<_ZrReplicaDatabaseInfo*>(copy);
    replica->SetCached(record);
    auto* same = new ZrDatabaseInfo(*primary);
    same->replicationEnabled = 0;
    static_cast<_ZrReplicaDatabaseInfo*>(other)->SetCached(same);
    EXPECT_EQ(admin.ReEnableReplication(), one.result) << one.what;
    EXPECT_EQ(replica->GetInfoFlags() & 0x1, 0u) << one.what;
    EXPECT_EQ(static_cast<_ZrReplicaDatabaseInfo*>(other)->GetInfoFlags() & 0x1, 0u) << one.what;
  }
  // The base class answers neither.
  ZrReplicaDatabaseInfo plain;
  EXPECT_EQ(plain.CheckStatus(status, tolerated), -2998);
  EXPECT_EQ(plain.RetrieveDatabaseInfo(read, 0), -2998);

  // The running agent reports its buffer: the total and the rest.
  unsigned long total = 7, remaining = 7;
  EXPECT_EQ(admin.GetPrimaryBufferSize(*copy, total, remaining), 0);
  EXPECT_NE(total, 0xFFFFFFFFu);
  EXPECT_EQ(remaining, total);

  // Mode changes complete the descriptor from the stored agent (only the
  // identifier is given) and reach the running agent, which buffers
  // already since its replica cannot be reached (-2668): nothing changes.
  ZrReplicatorDesc byId(1);
  byId.SetAgentId(copy->GetAgentId());
  byId.SetLogNumber(-1);
  const int offline = admin.PrimaryBufferingOffline(byId);
  ZrReplicatorDesc stored(1);
  unsigned long cursor = 0;
  do {
    ASSERT_GE(admin.GetReplicaDesc(cursor, stored), 0);
  } while (stored.GetAgentId() != copy->GetAgentId());
  EXPECT_EQ(offline, -2668);
  EXPECT_EQ(S(stored.GetServerName()), "replicahost");
  EXPECT_EQ(stored.GetFlags() & 0xFF0FFFFu, kBuffered) << std::hex << stored.GetFlags();
  admin.ReleaseBase();
  EXPECT_EQ(base.Close(), 0);
}

TEST(PrimaryDatabaseAdmin, StampsSetOnThePrimaryReachTheReplicaThatIsBehind) {
  IN_OWN_PROCESS();
  TempDir dir;
  MakeDatabases(dir);
  // The primary's stamps, set through the administration's shell before it
  // replicates, come back in its record.
  ZrPrimaryDatabaseAdmin admin;
  ASSERT_GE(admin.UseBase(ZrString("LOCAL"), ZrString((dir / "db").c_str()), 2, 0, nullptr), 0);
  const ZrDatabaseInfo* primary = nullptr;
  ASSERT_EQ(admin.RetrieveDatabaseInfo(primary), 0);
  ZrDateTime stamp = primary->GetCreationTimeStamp();
  stamp.AddSeconds(86400);
  ASSERT_EQ(admin.SetModificationTimeStamps(stamp, 7, 8), 0);
  admin.ClearReplicaDatabaseInfo();
  ASSERT_EQ(admin.RetrieveDatabaseInfo(primary), 0);
  EXPECT_EQ(primary->GetTransactionId(), 7u);
  EXPECT_EQ(primary->GetOperationId(), 8u);
  EXPECT_EQ(primary->GetModificationTimeStamp().Compare(stamp), 0);

  const ZrDatabaseInfo stamped = *primary;
  ASSERT_GE(admin.ReleaseBase(), 0);

  // The copy made before is behind: re-enabling gives it the primary's
  // stamps through the server where it was read. (Agents are added on an
  // ordinary base: the administration's own base runs in the mode that
  // sets stamps.)
  ZrBase base;
  ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
  ASSERT_GE(base.Open(ZrString((dir / "db").c_str()), 2, nullptr, 0), 0);
  ASSERT_EQ(admin.UseBase(&base), 0);
  admin.ClearReplicaDatabaseInfo();
  ASSERT_EQ(admin.RetrieveDatabaseInfo(primary), 0);
  EXPECT_EQ(primary->GetTransactionId(), stamped.GetTransactionId());
  ZrReplicatorDesc desc = Desc("", "replicahost", (dir / "copy").c_str(), kBuffered);
  ASSERT_GE(admin.AddReplica(desc, ZrAddReplicaOnline), 0);
  admin.ClearReplicaDatabaseInfo();
  ZrReplicaDatabaseInfo* copy = nullptr;
  ASSERT_EQ(admin.GetReplicaDatabaseInfo(0, copy), 0);
  copy->SetStatusText(ZrString("LOCAL"));
  const ZrDatabaseInfo* read = nullptr;
  ASSERT_GE(copy->RetrieveDatabaseInfo(read, 0), 0);
  EXPECT_EQ(read->GetTransactionId(), 0u);
  EXPECT_EQ(admin.ReEnableReplication(), 0);
  EXPECT_EQ(static_cast<_ZrReplicaDatabaseInfo*>(copy)->GetInfoFlags() & 0x1, 1u);
  _ZrReplicaDatabaseInfo reread(&admin);
  reread.SetStatusText(ZrString("LOCAL"));
  reread.SetBaseName(ZrString((dir / "copy").c_str()));
  ASSERT_GE(reread.RetrieveDatabaseInfo(read, 0), 0);
  EXPECT_EQ(read->GetTransactionId(), 7u);
  EXPECT_EQ(read->GetOperationId(), 8u);
  // The stamp the primary has now (switching replication on stamped it).
  ASSERT_EQ(admin.RetrieveDatabaseInfo(primary), 0);
  EXPECT_EQ(read->GetModificationTimeStamp().Compare(primary->GetModificationTimeStamp()), 0);
  // Now equal: the comparison finds nothing.
  int status = 0;
  unsigned long tolerated = 0;
  reread.SetFlags(0);
  EXPECT_EQ(reread.CheckStatus(status, tolerated), 0);
  EXPECT_EQ(status, 0);
  EXPECT_GE(admin.ReleaseBase(), 0);
  EXPECT_EQ(base.Close(), 0);
}

// ---- Online versioning

namespace {

// An administration double: ListReplicas answers a table of names; GetState
// answers the scripted codes in turn (then 0 with state 5).
class ScriptedAdministration : public ZrReplicaAdministration {
 public:
  int Connect(const ZrString&) override { return 0; }
  int Disconnect() override { return 0; }
  int ListReplicas(ZrReplicaInfoList& list) override {
    ++lists;
    if (listResult < 0) return listResult;
    for (const std::string& name : names) {
      auto* info = new ZrReplicaInfo;
      info->identifier = ++nextId;
      info->databaseName = ZrString(name.c_str());
      list.Append(info);
    }
    return 0;
  }
  int BeginOnlineVersioning(unsigned long id, const ZrString&, const ZrString& module, const ZrString&,
                            const ZrString&) override {
    calls.push_back("begin " + std::to_string(id) + " " + S(module));
    return 0;
  }
  int UpdateDatabase(unsigned long id, int&) override { return Note("update", id); }
  int VersionTransactions(unsigned long id, int&) override { return Note("transactions", id); }
  int VersionDatabase(unsigned long id, int&) override { return Note("database", id); }
  int EndOnlineVersioning(unsigned long id, int& error) override {
    error = -7307;
    return Note("end", id);
  }
  int GetReplicaBufferSize(unsigned long id, unsigned long& total, unsigned long& remaining, int&) override {
    total = 100;
    remaining = 40;
    return Next(id);
  }
  int GetState(unsigned long id, int& state, int&) override {
    state = 5;
    return Next(id);
  }

  std::vector<std::string> names;
  int listResult = 0;
  std::vector<int> answers;
  std::vector<std::string> calls;
  int lists = 0;
  uint32_t nextId = 0;

 private:
  int Note(const char* what, unsigned long id) {
    calls.push_back(std::string(what) + " " + std::to_string(id));
    return 0;
  }
  int Next(unsigned long id) {
    calls.push_back("query " + std::to_string(id));
    if (answers.empty()) return 0;
    const int answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
};

}  // namespace

TEST(OnlineVersioning, TheReplicaIsResolvedByNameAndAStaleIdentifierAgainAtMostThreeTimes) {
  ZrOnlineVersioningAdmin admin;
  ZrOnlineVersioningBase* base = nullptr;
  EXPECT_EQ(admin.Disconnect(), -2998);
  EXPECT_EQ(admin.GetOnlineVersioningBase(ZrString("db"), base), -2998);
  EXPECT_EQ(admin.UngetOnlineVersioningBase(nullptr), -2998);
  auto* script = new ScriptedAdministration;
  admin.SetAdministration(script);
  script->names = {"other", "db"};
  ASSERT_EQ(admin.GetOnlineVersioningBase(ZrString("db"), base), 0);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->GetBase(), nullptr);

  // Every versioning call resolves afresh: the identifier of "db" in the
  // listing of that call.
  EXPECT_EQ(base->BeginOnlineVersioning(ZrString("versioner"), ZrString("p"), ZrString("s")), 0);
  EXPECT_EQ(base->UpdateDatabase(), 0);
  int error = 0;
  EXPECT_EQ(base->EndOnlineVersioning(error), 0);
  EXPECT_EQ(error, -7307);
  EXPECT_EQ(script->calls, (std::vector<std::string>{"begin 2 versioner", "update 4", "end 6"}));

  // The queries keep the identifier until the server calls it stale.
  script->calls.clear();
  ZrOnlineVersioningState state = ZrOVUnknown;
  EXPECT_EQ(base->GetState(state, error), 0);
  EXPECT_EQ(state, 5);
  unsigned long total = 0, remaining = 0;
  EXPECT_EQ(base->GetReplicaBufferSize(total, remaining, error), 0);
  EXPECT_EQ(total, 100u);
  EXPECT_EQ(remaining, 40u);
  EXPECT_EQ(script->calls, (std::vector<std::string>{"query 6", "query 6"}));
  // A stale identifier is resolved again; a new one serves.
  script->calls.clear();
  script->answers = {-7309};
  EXPECT_EQ(base->GetState(state, error), 0);
  EXPECT_EQ(script->calls, (std::vector<std::string>{"query 6", "query 8"}));
  // Stale every time: the first try and three more, then -7309.
  script->calls.clear();
  script->answers = {-7309, -7309, -7309, -7309, -7309};
  const int lists = script->lists;
  EXPECT_EQ(base->GetState(state, error), -7309);
  EXPECT_EQ(script->calls.size(), 4u);
  EXPECT_EQ(script->lists - lists, 3);

  // Failures of the resolution: two replicas of the name, none, a listing
  // that fails; an object without a name.
  const struct {
    std::vector<std::string> names;
    int listResult;
    int expected;
  } failures[] = {{{"db", "db"}, 0, -2099}, {{"other"}, 0, -7303}, {{"db"}, -2506, -2506}};
  for (const auto& one : failures) {
    script->names = one.names;
    script->listResult = one.listResult;
    EXPECT_EQ(base->UpdateDatabase(), one.expected);
    EXPECT_EQ(base->VersionDatabase(), one.expected);
    EXPECT_EQ(base->VersionTransactions(), one.expected);
  }
  EXPECT_EQ(admin.UngetOnlineVersioningBase(base), 0);
  ZrOnlineVersioningBase unnamed(ZrString(""), script);
  EXPECT_EQ(unnamed.UpdateDatabase(), -2998);
  EXPECT_EQ(unnamed.GetState(state, error), -2998);
}

namespace {

// A reply of ListReplica as typed values ("<basic type> <value>"), read
// back by the operation's own reader.
class TypedReply : public RecordingJob {
 public:
  int GetData(void* value, char type, uint32_t) override {
    if (input.empty()) return -2504;
    const std::string text = input.front();
    const std::string prefix = std::to_string(static_cast<int>(type)) + " ";
    if (text.compare(0, prefix.size(), prefix) != 0) return -2504;
    input.pop_front();
    const std::string rest = text.substr(prefix.size());
    switch (type) {
      case 6: *static_cast<uint32_t*>(value) = static_cast<uint32_t>(std::stoul(rest)); return 0;
      case 7: *static_cast<int32_t*>(value) = std::stoi(rest); return 0;
      case 11: *static_cast<ZrString*>(value) = ZrString(rest.c_str()); return 0;
      default: return -2999;
    }
  }
};

// The real administration whose operations are answered here instead of
// on a server: the results as a server would stream them.
class AnsweringAdministration : public _ZrReplicaAdministration {
 public:
  uint32_t state = 1;
  std::vector<std::string> seen;
  std::deque<std::string> listing;

 protected:
  int Run(ZrShellOperation* operation) override {
    if (std::strcmp(operation->OpName(), "ListReplica") == 0) {
      TypedReply reply;
      reply.input = listing;
      return operation->StreamR(reply, 0);
    }
    const ZrStreamDesc* const* results = nullptr;
    const ZrStreamDesc* const* arguments = nullptr;
    operation->StreamDescs(results, arguments);
    std::string text = operation->OpName();
    for (; arguments != nullptr && *arguments != nullptr; ++arguments) {
      if (std::strcmp((*arguments)->name, "action") == 0)
        text += " action " + std::to_string(*static_cast<int32_t*>((*arguments)->member(operation)));
      if (std::strcmp((*arguments)->name, "id") == 0)
        text += " id " + std::to_string(*static_cast<uint32_t*>((*arguments)->member(operation)));
    }
    seen.push_back(text);
    for (; results != nullptr && *results != nullptr; ++results) {
      void* member = (*results)->member(operation);
      const std::string name = (*results)->name;
      if (name == "onlineVersioningState") *static_cast<uint32_t*>(member) = state;
      if (name == "onlineVersioningError") *static_cast<int32_t*>(member) = -7308;
      if (name == "totalSizeInBytes") *static_cast<uint32_t*>(member) = 3000;
      if (name == "remainingSizeInBytes") *static_cast<uint32_t*>(member) = 1000;
    }
    return 0;
  }
};

}  // namespace

TEST(OnlineVersioning, ControlReplicaStatesOutsideTwoToSixReadAsOne) {
  IN_OWN_PROCESS();
  TempDir dir;
  std::ofstream(dir / "zrtest.cfg") << "";
  setenv("ZRINIFILE", (dir / "zrtest.cfg").c_str(), 1);
  ASSERT_GE(InitZARN(ZrSingleTransaction, "admin", 0), 0);
  AnsweringAdministration admin;
  int state = 0, error = 0;
  // Without a connection nothing runs.
  EXPECT_EQ(admin.GetState(3, state, error), -2506);
  ZrReplicaInfoList list;
  EXPECT_EQ(admin.ListReplicas(list), -2506);
  // The module's factory comes with the first Connect; a local base is no
  // server connection.
  EXPECT_EQ(admin.Connect(ZrString("LOCAL")), -2993);
  EXPECT_EQ(admin.GetConnection(), nullptr);
  const struct {
    uint32_t state;
    int read;
  } states[] = {{9, 1}, {0, 1}, {1, 1}, {2, 2}, {4, 4}, {6, 6}, {7, 1}};
  for (const auto& one : states) {
    admin.state = one.state;
    EXPECT_EQ(admin.GetState(3, state, error), 0);
    EXPECT_EQ(state, one.read) << one.state;
    EXPECT_EQ(error, -7308);
  }
  unsigned long total = 0, remaining = 0;
  EXPECT_EQ(admin.GetReplicaBufferSize(4, total, remaining, error), 0);
  EXPECT_EQ(total, 3000u);
  EXPECT_EQ(remaining, 1000u);
  EXPECT_EQ(admin.UpdateDatabase(5, error), 0);
  EXPECT_EQ(admin.VersionDatabase(5, error), 0);
  EXPECT_EQ(admin.VersionTransactions(5, error), 0);
  EXPECT_EQ(admin.EndOnlineVersioning(5, error), 0);
  EXPECT_EQ(admin.seen.back(), "ControlReplica action 5 id 5");
  EXPECT_EQ(admin.seen[admin.seen.size() - 5], "ControlReplica action 6 id 4");
  EXPECT_EQ(admin.seen[admin.seen.size() - 4], "ControlReplica action 2 id 5");
  EXPECT_EQ(admin.seen[admin.seen.size() - 3], "ControlReplica action 3 id 5");
  EXPECT_EQ(admin.seen[admin.seen.size() - 2], "ControlReplica action 4 id 5");

  // The records that ListReplica read move into the caller's list.
  admin.listing = {"6 2"};
  for (const char* name : {"orders", "stock"}) {
    const std::string id = name[0] == 'o' ? "7" : "9";
    for (const std::string& field :
         {"6 " + id, std::string("11 ") + name, std::string("11 /data/") + name, std::string("11 versioning"),
          std::string("6 100"), std::string("6 3"), std::string("6 41"), std::string("6 5"), std::string("11 online"),
          std::string("11 primaryA"), std::string("6 2"), std::string("7 0")})
      admin.listing.push_back(field);
  }
  ZrReplicaInfoList replicas;
  ASSERT_EQ(admin.ListReplicas(replicas), 0);
  ASSERT_EQ(replicas.GetNum(), 2u);
  ZrReplicaInfo* second = nullptr;
  ASSERT_EQ(replicas.Get(1, second), 0);
  EXPECT_EQ(second->identifier, 9u);
  EXPECT_EQ(S(second->databaseName), "stock");
  EXPECT_EQ(S(second->modeText), "online");
  EXPECT_EQ(second->lastTid, 41u);
  // A reply cut short fails and leaves the caller's list alone.
  admin.listing = {"6 1", "6 3"};
  ZrReplicaInfoList none;
  EXPECT_LT(admin.ListReplicas(none), 0);
  EXPECT_EQ(none.GetNum(), 0u);
  DeinitZARN();
}

TEST(OnlineVersioning, AServerLoadsTheManagersOperationsForItsSuperuserOnly) {
  TempDir dir;
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string port = server.port;
  std::string out = AsClient(dir, "", [&] {
    std::string text;
    // An ordinary connection may not load operations: no connection kept.
    {
      _ZrReplicaAdministration plain;
      text += "plain=" + N(plain.Connect(ZrString(("127.0.0.1:" + port).c_str())));
      text += N(plain.GetConnection() == nullptr);
    }
    ZrServerAdminClient processes;
    processes.Connect(ZrString("127.0.0.1"), ZrString(port.c_str()), ZrString("tcp"));
    auto count = [&] {
      ZrProcessInfoList list;
      processes.ListAllProcesses(list);
      return static_cast<long>(list.GetCount());
    };
    const long alone = count();
    // The server lets a client's process go a moment after its connection
    // closes: the count is read until it shows `wanted` more clients, for
    // two seconds at most.
    auto clients = [&](long wanted) {
      long more = count() - alone;
      for (int i = 0; i < 200 && more != wanted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        more = count() - alone;
      }
      return more;
    };
    ZrOnlineVersioningAdmin admin;
    text += " super=" + N(admin.Connect(ZrString(("127.0.0.1:_" + port).c_str())));
    text += " clients+" + N(clients(1));
    // A second Connect drops the first connection before it makes its own.
    text += " again=" + N(admin.Connect(ZrString(("127.0.0.1:_" + port).c_str())));
    text += " clients+" + N(clients(1));
    // ListReplica and ControlReplica run on the server: a replica manager
    // without replicas lists none and knows no identifier; a server shell
    // that serves no replica manager answers -5002 to both.
    ZrReplicaInfoList list;
    const int listed = admin.GetAdministration()->ListReplicas(list);
    int state = 0, error = 0;
    const int controlled = admin.GetAdministration()->GetState(12, state, error);
    ZrOnlineVersioningBase* base = nullptr;
    admin.GetOnlineVersioningBase(ZrString("db"), base);
    ZrOnlineVersioningState named = ZrOVUnknown;
    const int resolved = base != nullptr ? base->GetState(named, error) : 1;
    admin.UngetOnlineVersioningBase(base);
    if (listed == -5002)
      text += " manager=none:" + N(controlled) + "," + N(resolved);
    else
      text += " manager=" + N(listed) + ":" + N(list.GetNum()) + "," + N(controlled) + "," + N(resolved);
    text += " off=" + N(admin.Disconnect());
    text += " clients+" + N(clients(0));
    text += " list=" + N(admin.GetAdministration()->ListReplicas(list));
    return text;
  });
  // The server shell serves the process's replica manager: a server
  // without replicas lists none and knows no identifier.
  EXPECT_EQ(out, "plain=-23101 super=0 clients+1 again=0 clients+1 manager=0:0,-7309,-7303 off=0 clients+0 list=-2506")
      << server.Console();
}

TEST(UtilityModule, EntriesDescribeTheLibrary) {
  // The library this program loaded, found through one of its functions.
  Dl_info where;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&ZrReplicaAdministration::Make), &where), 0);
  void* library = dlopen(where.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  using Check = int (*)(int);
  using Describe = const char* (*)(unsigned long*, unsigned long*, unsigned long*, unsigned long*, unsigned long*,
                                   const char**, const char**, const char**, int*, const char**, const char**);
  using Info = void (*)(const char**, int*, const char**, const char**, const char**);
  auto check = reinterpret_cast<Check>(dlsym(library, "ZrCheckDll"));
  auto describe = reinterpret_cast<Describe>(dlsym(library, "ZrDescribeDll"));
  auto info = reinterpret_cast<Info>(dlsym(library, "GETZRUTILINFO"));
  ASSERT_NE(check, nullptr);
  ASSERT_NE(describe, nullptr);
  ASSERT_NE(info, nullptr);
  EXPECT_GE(check(0), 0);
  unsigned long major = 0, minor = 0, build = 0, patch = 0, extra = 9;
  const char *module = nullptr, *time = nullptr, *unknown = nullptr, *tool = nullptr, *last = nullptr;
  int toolNumber = 0;
  EXPECT_STREQ(describe(&major, &minor, &build, &patch, &extra, &module, &time, &unknown, &toolNumber, &tool, &last),
               "Korvex Utilities");
  EXPECT_EQ(std::vector<unsigned long>({major, minor, build, patch, extra}),
            std::vector<unsigned long>({9, 5, 23, 262, 0}));
  EXPECT_STREQ(module, "zr95tools");
  EXPECT_STREQ(unknown, "unknown");
  EXPECT_STREQ(last, "");
  EXPECT_NE(time, nullptr);
  // Every pointer may be null.
  info(nullptr, nullptr, nullptr, nullptr, nullptr);
  const char* text = nullptr;
  info(nullptr, nullptr, &text, nullptr, &module);
  EXPECT_STREQ(text, "Korvex Utilities 9.5.23.262.0 ");
  EXPECT_STREQ(module, "zr95tools");
  dlclose(library);
}
