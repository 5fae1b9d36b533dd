// The replication agent: its start modes, the change stream, the
// transaction buffer, mode changes and the online synchronisation while
// writers go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bksport.h"
#include "child.h"
#include "filecalls.h"
#include "replicatest.h"
#include "sanitizers.h"
#include "sessionmodules.h"
#include "zrparset.h"
#include "tempdir.h"
#include "zrinit.h"
#include "zrqasem.h"
#include "zrsyslog.h"

using namespace zrreplica;

namespace {

using Env = TestAgent::Env;

// One writer transaction under the database's writer lock: start, the
// deletes, start of committing and commit, each with the next sid.
void Commit(ZrReplicatorInterface* agent, Env& env, uint32_t tid, int changes, std::vector<Received>* expected,
            bool lockIt = true) {
  // The lock covers the whole transaction, including the entries in expected. Two writers sharing
  // one list therefore add to it in commit order and never in the middle of each other's
  // transaction.
  WriterLock lock(env, lockIt);
  uint32_t sid = 1;
  agent->Started(tid, sid);
  if (expected) expected->push_back({zrreplop::kStarted, tid, sid, 0});
  for (int i = 0; i < changes; ++i) {
    // Sids rise by one without a gap. With changes = 2 the start is sid 1, the deletes are 2 and
    // 3, start of committing is 4 and the commit is 5, so a transaction has changes + 3
    // operations.
    ++sid;
    agent->DeleteBuffer(tid, sid, ZrRef(), 0);
    if (expected) expected->push_back({zrreplop::kDeleteBuffer, tid, sid, 0});
  }
  ++sid;
  agent->StartCommitting(tid, sid);
  if (expected) expected->push_back({zrreplop::kAsyncStartCommitting, tid, sid, 0});
  ++sid;
  agent->Committed(tid, sid);
  if (expected) expected->push_back({zrreplop::kCommitted, tid, sid, 0});
  // The environment's stamp is set only after the commit has gone through, and still under the
  // writer lock when that was taken. A reader of tid and sid has to hold stampLock to get a
  // matching pair.
  std::lock_guard<std::mutex> guard(env.stampLock);
  env.tid = tid;
  env.sid = sid;
}

// Gives one line per operation, with the code in hex and then tid/sid, so that a failed comparison
// prints a readable list. The flags are left out and so take no part in the comparison.
std::string Text(const std::vector<Received>& list) {
  std::string text;
  for (const Received& r : list) {
    char line[64];
    std::snprintf(line, sizeof line, "%lx %u/%u\n", r.code, r.tid, r.sid);
    text += line;
  }
  return text;
}

// Starts an agent; the caller's writer lock is held as the kernel holds it.
// `tid` and `sid` are the data file's, as the switch gives them.
int Start(TestAgent* agent, Env& env, uint32_t qos, uint32_t mode, const char* server = "a/../b", uint32_t tid = 0,
          uint32_t sid = 0) {
  ZrReplicatorDesc descriptor = AgentDescriptor(qos, server);
  WriterLock lock(env);
  return agent->Init(nullptr, &descriptor, tid, sid, ZrDateTime::Null(), ZrDateTime::Null(), mode, 0);
}

// Asks a running agent for another mode by handing it a descriptor with the wanted flags. The
// default server is the same as in Start, because a descriptor for another server is answered with
// -2650.
int Change(TestAgent* agent, Env& env, uint32_t flags, const char* server = "a/../b") {
  ZrReplicatorDesc descriptor = AgentDescriptor(flags, server);
  WriterLock lock(env);
  return agent->Reinit(&descriptor);
}

// The log name for the default server "a/../b": each slash has become an underscore and the dots
// have stayed, between the prefix "replication_" and the suffix "_3".
const char* const kLogName = "replication_a_.._b_3";

}  // namespace

// Each row is one start on a fresh environment. The rows cover the refusals and which state a
// successful start reaches, with and without a buffer log left from before.
TEST(AgentStart, ModesAndRefusals) {
  struct Case {
    const char* name;
    uint32_t qos;
    uint32_t mode;
    // When true, the log already holds one operation before the agent starts.
    bool logPresent;
    bool behaviour;
    bool hasBase;
    const char* server;
    int initAnswer;  // the replica's answer to the init
    int result;
    // The target state expected after the start. 0 means that the row does not check it, as in the
    // rows whose start fails.
    int state;
  } cases[] = {
      {"normal, online", 0, kModeNormal, false, true, true, "srv", 0, 0, ZrReplicatorTarget::kOnline},
      {"no transaction behaviour", 0, kModeNormal, false, false, true, "srv", 0, -4009, 0},
      {"no primary base", 0, kModeNormal, false, true, false, "srv", 0, -2993, 0},
      {"create with a log present", 0, kModeCreate, true, true, true, "srv", 0, -2776, 0},
      {"buffering with a log present", 0, kModeBuffering, true, true, true, "srv", 0, -2776, 0},
      {"normal with a log present", 0, kModeNormal, true, true, true, "srv", 0, 0, ZrReplicatorTarget::kBuffering},
      {"empty server", 0, kModeNormal, false, true, true, "", 0, -2993, 0},
      {"LOCAL server", 0, kModeNormal, false, true, true, "LOCAL", 0, -2993, 0},
      {"replica without the init operation", 0, kModeNormal, false, true, true, "srv", -2999, -2660, 0},
      {"buffering mode", 0, kModeBuffering, false, true, true, "srv", 0, 0, ZrReplicatorTarget::kBuffering},
      {"create mode", 0, kModeCreate, false, true, true, "srv", 0, 0, ZrReplicatorTarget::kOnline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    env.behaviour = c.behaviour;
    env.hasBase = c.hasBase;
    env.replica.answers[zrreplop::kInit] = c.initAnswer;
    // The raw server text can be used here, since none of the servers in the table contains a
    // slash that would be replaced.
    const std::string logName = std::string("replication_") + c.server + "_3";
    if (c.logPresent) {
      auto log = env.logs.Get(logName);
      log->exists = true;
      // A single known operation is enough to notice tampering: a start that appended to the log
      // or emptied it would change the count of 1 checked below.
      log->operations.emplace_back(new ZrReplicationStartedOperation(9, 1));
    }
    bool destroyed = false;
    env.destroyed = &destroyed;
    // The agent lives on the heap because CallDestructor frees it. The destroyed flag in the
    // environment is how the test learns that this has happened.
    TestAgent* agent = new TestAgent(&env);
    EXPECT_EQ(c.result, Start(agent, env, c.qos, c.mode, c.server));
    if (c.state != 0) {
      ASSERT_NE(nullptr, agent->GetTarget());
      EXPECT_EQ(c.state, agent->GetTarget()->GetState());
    }
    // A present log stays as it was when the start refused it.
    if (c.logPresent && c.result == -2776) {
      EXPECT_TRUE(env.logs.Get(logName)->exists);
      EXPECT_EQ(1u, env.logs.Get(logName)->operations.size());
    }
    // A failed start keeps a disabled target: changes are dropped.
    if (c.result < 0 && agent->GetTarget() != nullptr) {
      // A refusal may come before there is a target, hence the null check in the condition.
      EXPECT_EQ(ZrReplicatorTarget::kDisabled, agent->GetTarget()->GetState());
      // The answer is 0 and not an error, so writers of the primary can go on although the
      // replication did not start.
      EXPECT_EQ(0, agent->Started(1, 1));
    }
    if (c.mode == kModeCreate && c.result == 0) {
      // The replica got the pending init, then the log's operations; the
      // log is gone.
      ASSERT_FALSE(agent->GetMessages().empty());
      EXPECT_EQ("Creating replica database finished", agent->GetMessages().back());
      EXPECT_FALSE(env.logs.Get(logName)->exists);
    }
    // No start or synchronisation is running at this point, so the agent is freed within this call
    // and the flag can be checked right after it.
    EXPECT_EQ(0, agent->CallDestructor(nullptr));
    EXPECT_TRUE(destroyed);
  }
}

namespace {

// The ways an init reaches the replica: sent at a normal start, held back
// while the replica is created, and read back from the buffer log when a
// buffering agent is synchronised.
enum InitPath { kStart, kCreate, kFromTheBuffer };

// Starts the agent along the path; it ends online.
void StartAlong(InitPath path, TestAgent* agent, Env& env) {
  if (path == kFromTheBuffer) {
    env.reachable = false;
    ASSERT_EQ(0, Start(agent, env, kBufferedHighAvailability, kModeNormal));
    auto log = env.logs.Get(kLogName);
    ASSERT_EQ(std::vector<unsigned long>({zrreplop::kInit}), log->Codes());
    // As the replica log keeps it: without the encryption description.
    ZrReplicationInitOperation* stored = log->operations[0]->cast2ZrReplicationInitOperation();
    if ((stored->encryptionOwned & ZR_REPL_OWNS) != 0) delete stored->encryption;
    stored->encryption = nullptr;
    stored->encryptionOwned = 0;
    Commit(agent, env, 1, 1, nullptr);
    env.reachable = true;
    ASSERT_EQ(0, Change(agent, env, kBufferedHighAvailability | kBufferingActive | kSynchronise));
  } else {
    ASSERT_EQ(0, Start(agent, env, 0, path == kCreate ? kModeCreate : kModeNormal));
  }
  EXPECT_EQ(ZrReplicatorTarget::kOnline, agent->GetTarget()->GetState());
}

}  // namespace

// Every init the replica gets carries the description the primary is
// opened with, along every path.
TEST(AgentStart, EveryInitCarriesThePrimarysEncryptionDescription) {
  struct Case {
    const char* name;
    InitPath path;
    bool encrypted;
  } cases[] = {
      {"normal start", kStart, true},
      {"creation", kCreate, true},
      {"synchronised from the buffer", kFromTheBuffer, true},
      {"normal start, plain primary", kStart, false},
      {"synchronised from the buffer, plain primary", kFromTheBuffer, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    if (c.encrypted)
      env.base.GetBaseImpl()->SetEncryptionDesc(
          new ZrEncryptionDesc(ZrString("cipher"), ZrString("aes"), "k3y", 3, nullptr));
    TestAgent* agent = new TestAgent(&env);
    ASSERT_NO_FATAL_FAILURE(StartAlong(c.path, agent, env));
    ASSERT_FALSE(env.replica.initEncryption.empty());
    for (const std::string& description : env.replica.initEncryption)
      EXPECT_EQ(c.encrypted ? "cipher/aes/k3y" : "", description);
    // The primary keeps its own description.
    if (c.encrypted) {
      EXPECT_NE(nullptr, env.base.GetBaseImpl()->GetEncryptionDesc());
    }
    agent->CallDestructor(nullptr);
  }
}

#ifdef ZR_SESSION_MODULE_DIR
// The replica connection starts the secure channel that the configuration
// names for the replica server ("servers\\<server>", "useSecurity"); a
// channel the connection refuses fails the start and leaves the agent
// unconnected. The connection is the kernel tests' stand-in, which notes
// the channel asked for and refuses the module "refused".
TEST(AgentStart, TheReplicaConnectionStartsTheSecureChannelOfTheServersConfiguration) {
  TempDir dir;
  const std::string out = InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << "defaultModulePath = " ZR_SESSION_MODULE_DIR "\n"
                                    << "[servers\\secured]\nuseSecurity = chan\n"
                                    << "[servers\\secured\\securities\\chan]\nmodule = cipher\ntype = x\n"
                                    << "[servers\\refusing]\nuseSecurity = chan\n"
                                    << "[servers\\refusing\\securities\\chan]\nmodule = refused\ntype = x\n";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "app", 0) < 0) return std::string("<no runtime>");
    // The agent's own connection of its replica base.
    class ConnectingAgent : public TestAgent {
     public:
      using TestAgent::TestAgent;
      auto* Connection() {
        return static_cast<RecordingConnection*>(replicaBase_ != nullptr ? replicaBase_->GetBaseConnection()
                                                                          : nullptr);
      }

     protected:
      int ConnectReplicaServer() override { return ZrReplicatorAgent::ConnectReplicaServer(); }
      void DisconnectReplicaServer() override { ZrReplicatorAgent::DisconnectReplicaServer(); }
    };
    std::string text;
    for (const char* server : {"plain", "secured", "refusing"}) {
      Env env;
      ConnectingAgent* agent = new ConnectingAgent(&env);
      const int started = Start(agent, env, 0, kModeNormal, server);
      text += std::string(server) + " " + std::to_string(started) + " connected " + std::to_string(agent->IsConnected());
      RecordingConnection* connection = agent->Connection();
      if (connection != nullptr) text += " secure " + std::to_string(connection->IsSecure()) + " [" + connection->calls + "]";
      text += "; ";
      agent->CallDestructor(nullptr);
    }
    DeinitZARN();
    return text;
  });
  EXPECT_EQ(out, "plain 0 connected 1 secure 0 []; secured 0 connected 1 secure 1 [start cipher/x;]; "
                 "refusing -2640 connected 0; ");
}
#endif

// The test harness's semaphore: the points signalled, in order.
class RecordingSemaphore : public ZrQaSemaphore {
 public:
  // Answers at once, so the start under test is never held up at a point. Only Release records.
  int Wait(int, void*) override { return 0; }
  int Release(int point, void*) override {
    points.push_back(point);
    return 0;
  }
  int Reset() override { return 0; }
  std::vector<int> points;
};

// Both modes signal 0x9001 and 0x9002 first. After that a normal start signals 0x9004, while a
// creation signals 0x9003 and then 0x9005.
TEST(AgentStart, TheStepsOfAStartAreSignalledToTheTestSemaphore) {
  struct Case {
    uint32_t mode;
    std::vector<int> points;
  } cases[] = {{kModeNormal, {0x9001, 0x9002, 0x9004}}, {kModeCreate, {0x9001, 0x9002, 0x9003, 0x9005}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    RecordingSemaphore semaphore;
    ZrQaSemaphore* previous = ZrQaSemaphore::SetSemaphore(&semaphore);
    Env env;
    TestAgent* agent = new TestAgent(&env);
    EXPECT_EQ(0, Start(agent, env, 0, c.mode, "srv"));
    // The previous semaphore is put back before the agent is shut down. Points signalled during
    // the shut-down are thus not recorded, and no pointer to the local object is left behind when
    // the loop body ends.
    ZrQaSemaphore::SetSemaphore(previous);
    EXPECT_EQ(c.points, semaphore.points);
    agent->CallDestructor(nullptr);
  }
}

TEST(AgentStart, AnUnreachableReplicaInTheBufferedScenarioStartsBuffering) {
  Env env;
  env.reachable = false;
  TestAgent* agent = new TestAgent(&env);
  EXPECT_EQ(0, Start(agent, env, kBufferedHighAvailability | kStandby, kModeNormal));
  EXPECT_EQ(ZrReplicatorTarget::kBuffering, agent->GetTarget()->GetState());
  // Falling back to buffering still counts as a success for the caller, with the answer 0. The
  // event is what tells that the replica was not reached.
  ASSERT_EQ(1u, env.events.size());
  EXPECT_EQ("ZrReplicatorAgent::InitReplicaServerAndSetBufferingOnFault", env.events[0].first);
  EXPECT_EQ(2685, env.events[0].second);
  // The log's name is one component whatever the server text holds.
  EXPECT_STREQ(kLogName, agent->GetBufferLogName().StrGet());
  auto log = env.logs.Get(kLogName);
  EXPECT_TRUE(log->exists);
  ASSERT_EQ(std::vector<unsigned long>({zrreplop::kInit}), log->Codes());
  EXPECT_EQ(1u, log->operations[0]->cast2ZrReplicationInitOperation()->flags);
  // The standby bit goes, the buffering bit comes.
  EXPECT_EQ(kBufferedHighAvailability | kBufferingActive, agent->GetQos());
  // Writers keep committing into the log.
  Commit(agent, env, 1, 2, nullptr);
  // The init, then five operations for a transaction with two changes: start, two deletes, start
  // of committing and commit.
  EXPECT_EQ(1u + 5u, log->Codes().size());
  agent->CallDestructor(nullptr);
  // Shut-down writes the deinit into the log and keeps it.
  EXPECT_TRUE(log->exists);
  EXPECT_EQ(zrreplop::kDeinit, log->Codes().back());
}

// A replica server that goes after the connection, before it answered the
// init, is unreachable as well: in a buffered scenario the agent starts
// buffering (before, the start failed and the agent was closed, so the
// changes of that opening reached neither the replica nor a buffer). An
// answer of the replica itself still refuses the start.
TEST(AgentStart, AReplicaServerLostWhileTheInitIsSentStartsBufferingInTheBufferedScenario) {
  const struct {
    int initAnswer;
    int result;
  } cases[] = {{-2506, 0}, {-2510, 0}, {-2523, 0}, {-2619, -2619}, {-2654, -2654}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.initAnswer);
    Env env;
    env.replica.initAnswer = c.initAnswer;
    TestAgent* agent = new TestAgent(&env);
    EXPECT_EQ(c.result, Start(agent, env, kBufferedHighAvailability | kStandby, kModeNormal));
    ASSERT_NE(nullptr, agent->GetTarget());
    auto log = env.logs.Get(kLogName);
    if (c.result == 0) {
      EXPECT_EQ(ZrReplicatorTarget::kBuffering, agent->GetTarget()->GetState());
      ASSERT_EQ(1u, env.events.size());
      EXPECT_EQ("ZrReplicatorAgent::InitReplicaServerAndSetBufferingOnFault", env.events[0].first);
      EXPECT_EQ(2685, env.events[0].second);
      EXPECT_EQ(kBufferedHighAvailability | kBufferingActive, agent->GetQos());
      ASSERT_EQ(std::vector<unsigned long>({zrreplop::kInit}), log->Codes());
      EXPECT_EQ(1u, log->operations[0]->cast2ZrReplicationInitOperation()->flags);
      Commit(agent, env, 1, 2, nullptr);
      EXPECT_EQ(1u + 5u, log->Codes().size());
    } else {
      EXPECT_EQ(ZrReplicatorTarget::kDisabled, agent->GetTarget()->GetState());
      EXPECT_FALSE(log->exists);
    }
    agent->CallDestructor(nullptr);
  }
}

// The release comes from inside the replica's callback, on the thread that is running the start. A
// CallDestructor that waited for the start to end would wait for itself, so it may only ask for
// the stop and return.
TEST(AgentStart, CallDestructorDuringACreationReturnsAtOnce) {
  Env env;
  bool destroyed = false;
  env.destroyed = &destroyed;
  TestAgent* agent = new TestAgent(&env);
  // The release arrives while the replica is being filled.
  env.replica.after = [&](const Received& r) {
    if (r.code == zrreplop::kInit) {
      EXPECT_EQ(0, agent->CallDestructor(nullptr));
      // The agent must still exist here, since its own start is further up the call stack.
      EXPECT_FALSE(destroyed);
    }
  };
  // The start notices the request, answers kStopRequested and frees the agent as its last step.
  // The pointer is dead from here on, so there is no second CallDestructor.
  EXPECT_EQ(kStopRequested, Start(agent, env, 0, kModeCreate, "srv"));
  EXPECT_TRUE(destroyed);
}

TEST(ChangeStream, EveryOperationReachesTheReplicaInOrder) {
  Env env;
  TestAgent* agent = new TestAgent(&env);
  ASSERT_EQ(0, Start(agent, env, 0, kModeNormal, "srv"));
  MemFile image;
  ZrObjId id;
  uint32_t sid = 1;
  EXPECT_EQ(0, agent->Started(5, sid++));
  EXPECT_EQ(0, agent->StoreBuffer(5, sid++, ZrRef(), &image, 0));
  EXPECT_EQ(0, agent->DeleteBuffer(5, sid++, ZrRef(), 1));
  EXPECT_EQ(0, agent->IndexMember(5, sid++, ZrRef(), ZrString("i"), nullptr, nullptr));
  EXPECT_EQ(0, agent->UnIndexMember(5, sid++, ZrRef(), ZrString("i"), nullptr));
  EXPECT_EQ(0, agent->RepairDelete(5, sid++, ZrRef()));
  EXPECT_EQ(0, agent->SetFirstUserSurr(5, sid++, id));
  EXPECT_EQ(0, agent->StoreInternalRecord(5, sid++, 6, &image, 0));
  EXPECT_EQ(0, agent->SetModifyStamp(5, sid++, ZrDateTime::Null()));
  EXPECT_EQ(0, agent->StartCommitting(5, sid++));
  EXPECT_EQ(0, agent->Committed(5, sid++));
  EXPECT_EQ(0, agent->Aborted(6, 1));
  const std::vector<unsigned long> codes = {
      zrreplop::kInit,         zrreplop::kStarted,          zrreplop::kStoreBuffer,        zrreplop::kDeleteBuffer,
      zrreplop::kIndexMember,  zrreplop::kUnIndexMember,    zrreplop::kRepairDelete,      zrreplop::kSetFirstUserSurr,
      zrreplop::kStoreInternalRecord, zrreplop::kSetModifyStamp, zrreplop::kAsyncStartCommitting,
      zrreplop::kCommitted,    zrreplop::kAborted};
  std::vector<unsigned long> got;
  for (const Received& r : env.replica.received) got.push_back(r.code);
  EXPECT_EQ(codes, got);
  ZrString oldName, newName;
  EXPECT_EQ(0, agent->SwitchBackup(oldName, newName, sid));
  agent->CallDestructor(nullptr);
  EXPECT_EQ(zrreplop::kDeinit, env.replica.received.back().code);
}

// The qos the agent was started with decides as which kind a commit is sent. A lone Committed
// without a Started before it is enough to see this.
TEST(ChangeStream, CommitKindsFollowTheScenario) {
  struct Case {
    uint32_t qos;
    unsigned long code;
  } cases[] = {{0, zrreplop::kCommitted},
               {kLazy, zrreplop::kAsyncCommitted},
               {kConfirmedDeferred, zrreplop::kDeferredCommitted}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qos);
    Env env;
    TestAgent* agent = new TestAgent(&env);
    ASSERT_EQ(0, Start(agent, env, c.qos, kModeNormal, "srv"));
    agent->Committed(1, 1);
    EXPECT_EQ(c.code, env.replica.received.back().code);
    agent->CallDestructor(nullptr);
  }
}

// The agent remembers the first error of a transaction and gives it back at StartCommitting, where
// the writer can still act on it. Both StartCommitting and Aborted clear it, so it does not leak
// into the next transaction.
TEST(ChangeStream, ATransactionsFirstErrorComesAtStartCommittingAndGoesWithIt) {
  Env env;
  TestAgent* agent = new TestAgent(&env);
  ASSERT_EQ(0, Start(agent, env, 0, kModeNormal, "srv"));
  env.replica.answers[zrreplop::kStarted] = -2034;
  EXPECT_EQ(-2034, agent->Started(1, 1));
  // The replica accepts everything again, so the -2034 from StartCommitting can only be the
  // remembered error.
  env.replica.answers.clear();
  EXPECT_EQ(-2034, agent->StartCommitting(1, 2));
  // The next transaction starts clean, also after an abort.
  EXPECT_EQ(0, agent->Started(2, 1));
  EXPECT_EQ(0, agent->StartCommitting(2, 2));
  env.replica.answers[zrreplop::kCommitted] = -2655;
  EXPECT_EQ(-2655, agent->Committed(3, 1));
  // The error of this commit is left over because no StartCommitting follows. The abort has to
  // clear it, otherwise transaction 4 would fail below.
  agent->Aborted(3, 2);
  env.replica.answers.clear();
  EXPECT_EQ(0, agent->Started(4, 1));
  EXPECT_EQ(0, agent->StartCommitting(4, 2));
  agent->CallDestructor(nullptr);
}

// The replica reports an error of an asynchronous stream later, on the
// replica connection (its server's 0x6006 job leaves it in the replica
// base's exception object): in the lazy and the confirmed deferred scenario
// the next start of committing takes it over as the transaction's result,
// once; the synchronous scenario has its errors in the replies and leaves
// it. A transaction that has an error of its own keeps that one.
TEST(ChangeStream, AnAsynchronousErrorOfTheReplicaComesAtTheNextStartOfCommitting) {
  struct Case {
    const char* what;
    uint32_t qos;
    int first, pendingAfter;
  } cases[] = {
      {"strict", 0, 0, -2654},
      {"lazy", kLazy, -2654, 0},
      {"confirmed deferred", kConfirmedDeferred, -2654, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    ZrLocalExcept except(&env.base);
    env.replicaExcept = &except;
    TestAgent* agent = new TestAgent(&env);
    ASSERT_EQ(0, Start(agent, env, c.qos, kModeNormal, "srv"));
    except.SetPendingAsyncError(-2654);
    EXPECT_EQ(0, agent->Started(1, 1));
    EXPECT_EQ(c.first, agent->StartCommitting(1, 2));
    EXPECT_EQ(c.pendingAfter, except.GetPendingAsyncError());
    EXPECT_EQ(0, agent->Started(2, 1));
    EXPECT_EQ(0, agent->StartCommitting(2, 2)) << "taken once";
    // The transaction's own error goes first; the reported one waits.
    except.SetPendingAsyncError(-2655);
    env.replica.answers[zrreplop::kStarted] = -2034;
    EXPECT_EQ(-2034, agent->Started(3, 1));
    env.replica.answers.clear();
    EXPECT_EQ(-2034, agent->StartCommitting(3, 2));
    EXPECT_EQ(-2655, except.GetPendingAsyncError());
    agent->CallDestructor(nullptr);
  }
}

// The agent's callback in its replica base's exception manager: a broken
// replica connection (-2506) marks the replica as not connected; any error
// is answered 0.
TEST(ChangeStream, TheReplicaConnectionsBrokenLinkClearsConnected) {
  Env env;
  TestAgent* agent = new TestAgent(&env);
  ASSERT_EQ(0, Start(agent, env, 0, kModeNormal, "srv"));
  ASSERT_EQ(1, agent->IsConnected());
  ASSERT_NE(agent->replicaBase_, nullptr);
  ZrExcMgr* hub = agent->replicaBase_->GetExcMgr(0);
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(0, hub->Error(-2654));
  EXPECT_EQ(1, agent->IsConnected());
  EXPECT_EQ(0, hub->Error(-2506));
  EXPECT_EQ(0, agent->IsConnected());
  agent->CallDestructor(nullptr);
}

// The agent is never started here and so has no target. The start of a transaction, its start of
// committing and the buffer changes are refused with -2998, whereas commit, abort and the modify
// stamp answer 0.
TEST(ChangeStream, WithoutATargetTheChangesAnswerAsTheirKindSays) {
  Env env;
  TestAgent* agent = new TestAgent(&env);
  MemFile image;
  EXPECT_EQ(-2998, agent->Started(1, 1));
  EXPECT_EQ(-2998, agent->StartCommitting(1, 1));
  EXPECT_EQ(-2998, agent->StoreBuffer(1, 1, ZrRef(), &image, 0));
  EXPECT_EQ(-2998, agent->DeleteBuffer(1, 1, ZrRef(), 0));
  EXPECT_EQ(0, agent->Committed(1, 1));
  EXPECT_EQ(0, agent->Aborted(1, 1));
  EXPECT_EQ(0, agent->SetModifyStamp(1, 1, ZrDateTime::Null()));
  agent->CallDestructor(nullptr);
}

// The qos decides how many transactions the buffer holds: one for kBufferedHighAvailability, two
// for kBufferedConfirmedDeferred. A new transaction pushes out the oldest.
TEST(TxnBuffer, KeepsTheRunningOrTheLastTwoTransactions) {
  ZrReplicatorTxnBuffer single(kBufferedHighAvailability | kBufferingActive, nullptr);
  ZrReplicatorTxnBuffer two(kBufferedConfirmedDeferred, nullptr);
  for (uint32_t tid = 1; tid <= 3; ++tid) {
    for (uint32_t sid = 1; sid <= 3; ++sid) {
      // The operation lives for one round of the loop only, yet the queues are read after the
      // loop. Add must therefore keep something of its own and not the pointer it was given.
      ZrReplicationDeleteBufferOperation operation(tid, sid);
      EXPECT_EQ(0, single.Add(&operation, ZrDateTime::Null()));
      EXPECT_EQ(0, two.Add(&operation, ZrDateTime::Null()));
    }
  }
  // Collects the tid of each kept operation, oldest transaction first. Ordered fills in the queue
  // indexes in that order and returns how many there are, at most two. Get ends the inner loop
  // with a non-zero answer past the last operation.
  auto tids = [](ZrReplicatorTxnBuffer& buffer) {
    std::vector<uint32_t> found;
    int order[2];
    const int n = buffer.Ordered(order);
    for (int i = 0; i < n; ++i) {
      ZrTransientOperationQueue* queue = buffer.GetQueue(order[i]);
      ZrReplicationBaseOperation* operation = nullptr;
      for (uint32_t k = 0; queue->Get(k, operation) == 0; ++k) found.push_back(operation->tid);
    }
    return found;
  };
  // Three transactions of three operations went in. The single buffer has only transaction 3 left,
  // the other one transactions 2 and 3.
  EXPECT_EQ(std::vector<uint32_t>({3, 3, 3}), tids(single));
  EXPECT_EQ(std::vector<uint32_t>({2, 2, 2, 3, 3, 3}), tids(two));
  // The stamp of a queue is the last change before its transaction.
  EXPECT_EQ(2u, single.GetStamp(0).tid);
  // The queue holds transaction 3, so its stamp is 2/3, the last operation of transaction 2. An
  // init written before a replay of this queue can carry that position.
  EXPECT_EQ(3u, single.GetStamp(0).sid);
  EXPECT_EQ(3u, two.GetLastTid());
  // The error-handling bits of the low word leave the scenario as it is.
  ZrReplicatorTxnBuffer tolerant(kBufferedHighAvailability | ZR_QOS_IGNORE_ORDER, nullptr);
  ZrReplicationDeleteBufferOperation first(1, 1);
  EXPECT_EQ(0, tolerant.Add(&first, ZrDateTime::Null()));
  // Without the bit 0x8000000 the qos is no scenario the buffer works for, and Add refuses the
  // operation instead of dropping it silently.
  ZrReplicatorTxnBuffer other(kBufferedHighAvailability & ~0x8000000u, nullptr);
  ZrReplicationDeleteBufferOperation operation(1, 1);
  EXPECT_EQ(-2099, other.Add(&operation, ZrDateTime::Null()));
}

// The buffer stands where the primary stands after the last operation: at
// an abort's sid, one past it after a start of committing (the switch moves
// on there); the next transaction's queue is stamped with that position, as
// the init of a start of buffering is.
TEST(TxnBuffer, StandsOnePastAnAbortAfterAStartOfCommitting) {
  ZrReplicatorTxnBuffer buffer(kBufferedHighAvailability, nullptr);
  const struct {
    const char* what;
    bool startCommitting;
    uint32_t sid;
  } cases[] = {{"aborted in the middle", false, 3}, {"aborted after its start of committing", true, 4}};
  uint32_t tid = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZrReplicationStartedOperation started(tid, 1);
    ZrReplicationDeleteBufferOperation change(tid, 2);
    ZrReplicationAsyncStartCommittingOperation committing(tid, 3);
    ZrReplicationAbortedOperation aborted(tid, c.startCommitting ? 4 : 3);
    EXPECT_EQ(0, buffer.Add(&started, ZrDateTime::Null()));
    EXPECT_EQ(0, buffer.Add(&change, ZrDateTime::Null()));
    if (c.startCommitting) { EXPECT_EQ(0, buffer.Add(&committing, ZrDateTime::Null())); }
    EXPECT_EQ(0, buffer.Add(&aborted, ZrDateTime::Null()));
    EXPECT_EQ(tid, buffer.GetLastTid());
    EXPECT_EQ(c.startCommitting ? 5u : 3u, buffer.GetLastSid());
    ZrReplicationStartedOperation next(tid + 1, 1);
    EXPECT_EQ(0, buffer.Add(&next, ZrDateTime::Null()));
    EXPECT_EQ(tid, buffer.GetStamp(0).tid);
    EXPECT_EQ(c.startCommitting ? 5u : 3u, buffer.GetStamp(0).sid);
    tid += 2;
  }
  // A commit stands at its own sid.
  ZrReplicationAsyncStartCommittingOperation committing(tid - 1, 2);
  ZrReplicationCommittedOperation committed(tid - 1, 3);
  EXPECT_EQ(0, buffer.Add(&committing, ZrDateTime::Null()));
  EXPECT_EQ(0, buffer.Add(&committed, ZrDateTime::Null()));
  EXPECT_EQ(3u, buffer.GetLastSid());
}

// The target's state alone decides where ForwardOperation sends an operation. The same two
// operations are used in the different states, so only the state can make the difference.
TEST(Target, ForwardingByState) {
  Env env;
  TestAgent* agent = new TestAgent(&env);
  ASSERT_EQ(0, Start(agent, env, kBufferedConfirmedDeferred, kModeNormal, "srv"));
  ZrReplicatorTarget* target = agent->GetTarget();
  ZrReplicationDeinitOperation deinit(1, 1);
  ZrReplicationStartedOperation started(1, 1);
  // Online: the operation reaches the replica and the buffer; a deinit
  // never enters the buffer.
  const size_t before = env.replica.received.size();
  EXPECT_EQ(0, target->ForwardOperation(&started));
  EXPECT_EQ(0, target->ForwardOperation(&deinit));
  // Two more than before, because both the start and the deinit were sent.
  EXPECT_EQ(before + 2, env.replica.received.size());
  uint32_t count = 0;
  target->GetTxnBuffer()->GetQueue(target->GetTxnBuffer()->GetCurrent())->GetCount(count);
  // Only the start is counted here.
  EXPECT_EQ(1u, count);
  // Disabled: every operation answers 0 and goes nowhere, a deinit goes
  // straight to the replica.
  env.replica.answers[zrreplop::kStarted] = -2034;
  // The replica would now answer a start with -2034, so the 0 below shows that the operation did
  // not get there.
  target->SetState(ZrReplicatorTarget::kDisabled);
  EXPECT_EQ(0, target->ForwardOperation(&started));
  EXPECT_EQ(before + 2, env.replica.received.size());
  EXPECT_EQ(0, target->SendDeinit(&deinit));
  EXPECT_EQ(before + 3, env.replica.received.size());
  // It stays disabled.
  target->SetState(ZrReplicatorTarget::kOnline);
  // Disabled is a final state: SetState does not lead out of it.
  EXPECT_EQ(ZrReplicatorTarget::kDisabled, target->GetState());
  agent->CallDestructor(nullptr);

  // Idle and creating without an inlet: inconsistent calls.
  ZrReplicatorTarget idle(nullptr, 0, nullptr);
  // This target has neither base nor agent and nothing has been opened on it. Each state that
  // needs an inlet or a log therefore answers -2099 rather than using a null pointer.
  EXPECT_EQ(-2099, idle.ForwardOperation(&started));
  idle.SetState(ZrReplicatorTarget::kCreating);
  EXPECT_EQ(-2099, idle.ForwardOperation(&started));
  idle.SetState(ZrReplicatorTarget::kBuffering);
  EXPECT_EQ(-2099, idle.ForwardOperation(&started));
  EXPECT_EQ(-2662, idle.BufferLogSize(count));
  ZrRemoteReplicatorTarget* remote = nullptr;
  EXPECT_EQ(-2099, idle.RemoteTarget(remote));
}

TEST(Target, AFailingBufferLogDisablesTheTargetAndStopsTheAgent) {
  Env env;
  env.reachable = false;
  TestAgent* agent = new TestAgent(&env);
  ASSERT_EQ(0, Start(agent, env, kBufferedHighAvailability, kModeNormal));
  // Set only after the start, whose init had to be written to the log without an error.
  env.logs.Get(kLogName)->failAppends = -2034;
  EXPECT_EQ(-2034, agent->Started(1, 1));
  EXPECT_EQ(ZrReplicatorTarget::kDisabled, agent->GetTarget()->GetState());
  // A log that cannot be written would have a gap, so the agent is asked to stop and does not go
  // on buffering.
  EXPECT_NE(0, agent->GetThreadHandler()->IsStopRequested());
  // Only the writer that met the failure gets the error. Later transactions go on without
  // replication and are answered with 0.
  EXPECT_EQ(0, agent->Started(2, 1));
  env.logs.Get(kLogName)->failAppends = 0;
  agent->CallDestructor(nullptr);
}

// A transaction buffer that cannot take a change (the buffered bit without
// one of the buffered scenarios) is dropped with event 2684 at that
// change's tid and sid; the change still reaches the replica.
TEST(Target, ATransactionBufferThatRefusesAChangeIsDroppedWithAnEventAtThatChange) {
  Env env;
  env.tid = 4;
  env.sid = 9;
  TestAgent* agent = new TestAgent(&env);
  ASSERT_EQ(0, Start(agent, env, kBufferedScenario, kModeNormal));
  ASSERT_NE(nullptr, agent->GetTarget()->GetTxnBuffer());
  EXPECT_EQ(0, agent->Started(5, 1));
  EXPECT_EQ(nullptr, agent->GetTarget()->GetTxnBuffer());
  EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"ZrReplicatorTarget::DisableReplicatorTxnBuffer", 2684}}),
            env.events);
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{5, 1}}), env.eventPositions);
  ASSERT_FALSE(env.replica.received.empty());
  EXPECT_EQ(zrreplop::kStarted, env.replica.received.back().code);
  agent->CallDestructor(nullptr);
}

// While the replica is being created the target keeps its init back. The inlet records the stamp
// of the last change meanwhile, so that the init finally goes out with the position the primary
// has reached and not the one it started from.
TEST(Target, TheCreationInletRecordsTheLastChangeForThePendingInit) {
  Env env;
  // This agent may live on the stack, because CallDestructor is not called on it.
  TestAgent agent(&env);
  ZrReplicatorTarget target(&env.base, 0, &agent);
  ASSERT_EQ(0, target.CreateInitInlet(1, 2, ZrDateTime::Null()));
  // Inlet and buffer log can each be opened only once per target. The second attempt is answered
  // with -2099 and leaves the first in use.
  EXPECT_EQ(-2099, target.CreateInitInlet(1, 2, ZrDateTime::Null()));
  ASSERT_EQ(0, target.OpenBufferLog(&env.base, ZrString("log"), 0));
  EXPECT_EQ(-2099, target.OpenBufferLog(&env.base, ZrString("log"), 0));
  target.SetPendingInit(new ZrReplicationInitOperation());
  target.SetState(ZrReplicatorTarget::kCreating);
  ZrReplicationCommittedOperation committed(7, 9);
  EXPECT_EQ(0, target.ForwardOperation(&committed));
  // In the creating state a change is noted by the inlet and nothing is written, although the log
  // is open.
  EXPECT_TRUE(env.logs.Get("log")->operations.empty());
  // The state decides where the pending init goes. It has to be kBuffering before SendPendingInit
  // for the init to end up in the log.
  target.SetState(ZrReplicatorTarget::kBuffering);
  EXPECT_EQ(0, target.SendPendingInit());
  ASSERT_EQ(1u, env.logs.Get("log")->operations.size());
  // The init has the stamp 7/9 of the forwarded commit, not the 1/2 with which the inlet was
  // created.
  EXPECT_EQ(7u, env.logs.Get("log")->operations[0]->tid);
  EXPECT_EQ(9u, env.logs.Get("log")->operations[0]->sid);
  // The inlet has done its work once the init is out, and SendPendingInit removes it.
  EXPECT_EQ(nullptr, target.GetInitInlet());
}

TEST(ModeChange, HaltBufferingAndRefusals) {
  Env env;
  TestAgent* agent = new TestAgent(&env);
  ASSERT_EQ(0, Start(agent, env, kBufferedHighAvailability, kModeNormal));
  // Another agent's descriptor.
  ZrReplicatorDesc other = AgentDescriptor(kBufferedHighAvailability, "elsewhere");
  EXPECT_EQ(-2650, agent->Reinit(&other));
  // An unsupported difference.
  EXPECT_EQ(-2650, Change(agent, env, kBufferedHighAvailability | 0x4));
  // Halt twice: halted once, the bit never kept.
  EXPECT_EQ(0, Change(agent, env, kBufferedHighAvailability | kHalt));
  EXPECT_EQ(ZrReplicatorTarget::kHalted, agent->GetTarget()->GetState());
  EXPECT_EQ(0u, agent->GetQos() & kHalt);
  EXPECT_EQ(0, Change(agent, env, kBufferedHighAvailability | kHalt));
  EXPECT_EQ(ZrReplicatorTarget::kHalted, agent->GetTarget()->GetState());
  // The second request still leaves the target halted, and the agent reports it as a requested
  // halt although the bit is not in its qos.
  EXPECT_NE(0, agent->IsHaltRequested());
  // Halted: changes go to the transaction buffer only.
  const size_t before = env.replica.received.size();
  Commit(agent, env, 1, 1, nullptr);
  EXPECT_EQ(before, env.replica.received.size());
  // Buffering from halted moves the buffered transaction into the log.
  EXPECT_EQ(0, Change(agent, env, kBufferedHighAvailability | kBufferingActive));
  EXPECT_EQ(ZrReplicatorTarget::kBuffering, agent->GetTarget()->GetState());
  // The kept transaction stands between an init and a deinit of its own, as a complete session.
  // The second init opens the session into which the following changes are written.
  EXPECT_EQ(std::vector<unsigned long>({zrreplop::kInit, zrreplop::kStarted, zrreplop::kDeleteBuffer,
                                        zrreplop::kAsyncStartCommitting, zrreplop::kCommitted, zrreplop::kDeinit,
                                        zrreplop::kInit}),
            env.logs.Get(kLogName)->Codes());
  ASSERT_FALSE(env.events.empty());
  EXPECT_EQ("ZrReplicatorAgent::PrimaryBufferingOfflineImplicitly", env.events.back().first);
  // Already buffering.
  EXPECT_EQ(-2668, Change(agent, env, kBufferedHighAvailability | kBufferingActive));
  agent->CallDestructor(nullptr);

  // Buffering needs an online or halted target.
  Env env2;
  // With the qos 0 and the buffering start mode the target is buffering from the beginning. The
  // request is then refused with -2651 because of the state, unlike the -2668 above.
  env2.reachable = false;
  TestAgent* second = new TestAgent(&env2);
  ASSERT_EQ(0, Start(second, env2, 0, kModeBuffering, "srv"));
  EXPECT_EQ(-2651, Change(second, env2, kBufferingActive, "srv"));
  second->CallDestructor(nullptr);
}

TEST(ModeChange, BufferingInTheConfirmedScenarioMovesTheLastTwoTransactionsIntoTheLog) {
  Env env;
  TestAgent* agent = new TestAgent(&env);
  ASSERT_EQ(0, Start(agent, env, kBufferedConfirmedDeferred, kModeNormal));
  // No changes, so each transaction has three operations: start at sid 1, start of committing at 2
  // and commit at 3.
  for (uint32_t tid = 1; tid <= 3; ++tid) Commit(agent, env, tid, 0, nullptr);
  // The replica breaks away: the agent halts and buffers implicitly.
  agent->GetTarget()->DropRemoteTarget();
  // The halt comes first, since buffering can be entered from halted without a connection to the
  // replica.
  ASSERT_EQ(0, Change(agent, env, kBufferedConfirmedDeferred | kHalt));
  ASSERT_EQ(0, Change(agent, env, kBufferedConfirmedDeferred | kBufferingActive));
  auto log = env.logs.Get(kLogName);
  const std::vector<unsigned long> txn = {zrreplop::kStarted, zrreplop::kAsyncStartCommitting,
                                          zrreplop::kDeferredCommitted};
  // Positions in the log: 0 init, 1 to 3 transaction 2, 4 deinit, 5 init, 6 to 8 transaction 3, 9
  // deinit, 10 init. The checks by index below rely on this layout.
  std::vector<unsigned long> expected = {zrreplop::kInit};
  expected.insert(expected.end(), txn.begin(), txn.end());
  expected.push_back(zrreplop::kDeinit);
  expected.push_back(zrreplop::kInit);
  expected.insert(expected.end(), txn.begin(), txn.end());
  expected.push_back(zrreplop::kDeinit);
  expected.push_back(zrreplop::kInit);
  EXPECT_EQ(expected, log->Codes());
  // Stops the test before the indexes below could reach past the end of a shorter log.
  ASSERT_EQ(expected.size(), log->operations.size());
  // Transactions 2 and 3; the replayed commits execute at once; the inits
  // write no error events.
  EXPECT_EQ(2u, log->operations[1]->tid);
  EXPECT_EQ(3u, log->operations[6]->tid);
  EXPECT_EQ(1, log->operations[3]->cast2ZrReplicationDeferredCommittedOperation()->executed);
  EXPECT_EQ(2u, log->operations[0]->cast2ZrReplicationInitOperation()->flags);
  // The first init carries the stamp before transaction 2: the end of 1.
  EXPECT_EQ(1u, log->operations[0]->tid);
  // Position 9 is the deinit that closes the session of transaction 3, and it carries that
  // transaction's tid.
  EXPECT_EQ(3u, log->operations[9]->tid);
  agent->CallDestructor(nullptr);
}

TEST(ModeChange, APermanentlyDisabledAgentDeletesItsBufferLog) {
  Env env;
  // The log is there before the agent is made, as if left by an earlier run. The agent therefore
  // has to delete a log it did not write.
  auto log = env.logs.Get(kLogName);
  log->exists = true;
  log->operations.emplace_back(new ZrReplicationStartedOperation(9, 1));
  TestAgent* agent = new TestAgent(&env);
  EXPECT_EQ(0, Start(agent, env, kBufferedHighAvailability, kModeProbe));
  EXPECT_EQ(0, agent->DisablePermanent());
  agent->CallDestructor(nullptr);
  // This is the difference to an ordinary shut-down while buffering, which keeps the log for the
  // next start.
  EXPECT_FALSE(log->exists);
  EXPECT_TRUE(log->operations.empty());
}

TEST(ModeChange, UserStateReportsTheBufferSizes) {
  Env env;
  env.reachable = false;
  TestAgent* agent = new TestAgent(&env);
  ASSERT_EQ(0, Start(agent, env, kBufferedHighAvailability, kModeNormal));
  Commit(agent, env, 1, 1, nullptr);
  ZrReplicatorDesc descriptor = AgentDescriptor(kBufferedHighAvailability);
  ZrParameterSet request(1);
  // The sizes are reported only on request. The answer comes back in the parameters of the
  // descriptor, not in the request.
  request.Set(ZrString("GetPrimaryBufferSize"), ZrString("1"));
  EXPECT_EQ(0, agent->GetUserState(&descriptor, &request));
  ASSERT_NE(nullptr, descriptor.GetParameters());
  const ZrString* value = nullptr;
  ASSERT_EQ(0, descriptor.GetParameters()->Find(ZrString("GetPrimaryBufferSize"), value));
  EXPECT_STREQ("250", value->StrGet());  // init + 4 changes, 50 bytes each
  ASSERT_EQ(0, descriptor.GetParameters()->Find(ZrString("PrimaryBufferRemainingSize"), value));
  // Nothing has been sent to the replica yet, so the remaining size equals the full size.
  EXPECT_STREQ("250", value->StrGet());
  // The descriptor was built without the buffering bit. GetUserState has replaced its flags with
  // the qos the agent has now.
  EXPECT_EQ(kBufferedHighAvailability | kBufferingActive, descriptor.GetFlags());
  agent->CallDestructor(nullptr);
}

// ---- Online synchronisation

class Synchronisation : public ::testing::Test {
 protected:
  // The replica is unreachable during the start, which makes the agent buffer with an init in its
  // log. It becomes reachable afterwards, so the tests can write transactions into the log first
  // and synchronise then.
  void SetUp() override {
    env_.reachable = false;
    env_.destroyed = &destroyed_;
    agent_ = new TestAgent(&env_);
    ASSERT_EQ(0, Start(agent_, env_, kBufferedHighAvailability, kModeNormal));
    env_.reachable = true;
  }
  void TearDown() override {
    // A test that released the agent itself has already had it freed, and a second call would use
    // a dead pointer.
    if (!destroyed_) agent_->CallDestructor(nullptr);
  }
  int Synchronise() { return Change(agent_, env_, kBufferedHighAvailability | kBufferingActive | kSynchronise); }
  void WritersGoOn();

  Env env_;
  // Set by the agent through the environment when it is freed. TearDown depends on it.
  bool destroyed_ = false;
  TestAgent* agent_ = nullptr;
};

// Runs a synchronisation against two sources of new transactions: one inside the replica's
// callback, which commits at the start of a pass, and one in a thread of its own. The tids start
// at 1, 1000 and 5000, so the sources stay apart in a printed difference.
void Synchronisation::WritersGoOn() {
  std::vector<Received> expected;
  for (uint32_t tid = 1; tid <= 20; ++tid) Commit(agent_, env_, tid, 3, &expected);
  // One writer transaction of 8 operations at the start of each pass up
  // to pass 12, so that the passes go on until the threshold has grown.
  std::atomic<uint32_t> nextTid{1000};
  // The number of passes for which the callback has already written. It limits the callback to one
  // transaction per pass, however many operations the pass sends.
  size_t lastPass = 0;
  env_.replica.after = [&](const Received&) {
    const size_t passes = agent_->GetPassThresholds().size();
    // One threshold is recorded per pass, so a changed count means a new pass. No commit is made
    // in the exclusive pass: that one holds the writer lock, and the callback runs on the
    // synchronising thread and would wait for its own lock.
    if (passes != lastPass && passes <= 13 && agent_->GetExclusivePass() < 0) {
      lastPass = passes;
      // Eight operations of 50 bytes make 400 bytes. That is over the thresholds 150 and 300 but
      // under the 600 of pass 12.
      Commit(agent_, env_, nextTid++, 5, &expected);
    }
  };
  // And a writer of its own.
  std::thread writer([&] {
    for (int i = 0; i < 40; ++i) {
      Commit(agent_, env_, 5000 + i, 2, &expected);
      std::this_thread::yield();
    }
  });
  const int result = Synchronise();
  // Only after the join is expected complete and no longer written to. Transactions committed
  // after the switch to online went straight to the replica and must still be in order.
  writer.join();
  EXPECT_EQ(0, result);
  EXPECT_EQ(ZrReplicatorTarget::kOnline, agent_->GetTarget()->GetState());
  EXPECT_FALSE(env_.logs.Get(kLogName)->exists);
  EXPECT_EQ(0u, agent_->GetQos() & (kBufferingActive | kSynchronise));
  // Thresholds: 150 for passes 0 to 10, doubling from pass 11.
  const std::vector<uint32_t>& thresholds = agent_->GetPassThresholds();
  // Guards the indexes up to 12 used below.
  ASSERT_GE(thresholds.size(), 13u);
  for (int pass = 0; pass <= 10; ++pass) EXPECT_EQ(150u, thresholds[pass]) << pass;
  EXPECT_EQ(300u, thresholds[11]);
  EXPECT_EQ(600u, thresholds[12]);
  // The exclusive pass is the last one: with writers locked out nothing can be added behind it,
  // and the target goes online.
  EXPECT_EQ(static_cast<int>(thresholds.size()) - 1, agent_->GetExclusivePass());
  EXPECT_EQ(0, agent_->GetRemainingSize());
  ASSERT_FALSE(env_.progress.empty());
  EXPECT_EQ(100, env_.progress.back());
  // At most one progress report per 101 operations sent.
  EXPECT_LE(env_.progress.size(), env_.replica.received.size() / 101 + 2);
  // The replica holds every change once, in commit order; its first
  // operation is the buffer's init, marked as coming from the buffer.
  ASSERT_FALSE(env_.replica.received.empty());
  EXPECT_EQ(zrreplop::kInit, env_.replica.received[0].code);
  EXPECT_EQ(1u, env_.replica.received[0].flags & 1);
  // The expected list has no inits, and Changes is compared with it as a whole. A lost, doubled or
  // swapped operation would show up as a differing line.
  EXPECT_EQ(Text(expected), Text(env_.replica.Changes()));
}

TEST_F(Synchronisation, WritersGoOnAndEveryCommittedTransactionArrivesOnceInOrder) { WritersGoOn(); }

// The same with the database's own thread manager: its writer lock is
// given up and its reader lock taken per pass.
class SynchronisationUnderTheThreadManager : public Synchronisation {
 protected:
  void SetUp() override {
    // The manager must be in the environment before the base class's SetUp, since that one starts
    // the agent.
    manager_.reset(new ZrThreadMgr(nullptr, 9));
    env_.threadMgr = manager_.get();
    Synchronisation::SetUp();
  }
  // TearDown runs before the members are destroyed, so the agent is gone by the time the manager
  // is.
  std::unique_ptr<ZrThreadMgr> manager_;
};

TEST_F(SynchronisationUnderTheThreadManager, WritersGoOnAndEveryCommittedTransactionArrivesOnceInOrder) {
  WritersGoOn();
}

// Without writers the first pass sends the whole buffer; the second finds
// nothing new and, holding the lock, is the exclusive one.
TEST_F(Synchronisation, APassThatFindsNothingNewIsTheExclusiveOne) {
  for (uint32_t tid = 1; tid <= 20; ++tid) Commit(agent_, env_, tid, 3, nullptr);
  EXPECT_EQ(0, Synchronise());
  // Pass 0 had 120 operations of 50 bytes after the init, far over the threshold of 150, and so
  // could not be the exclusive one. Pass 1 had nothing left.
  EXPECT_EQ(2u, agent_->GetPassThresholds().size());
  EXPECT_EQ(1, agent_->GetExclusivePass());
  EXPECT_EQ(ZrReplicatorTarget::kOnline, agent_->GetTarget()->GetState());
}

TEST_F(Synchronisation, ABufferOverTheTransmitLimitStaysBuffering) {
  for (uint32_t tid = 1; tid <= 3; ++tid) Commit(agent_, env_, tid, 1, nullptr);
  // Both the percentage and the minimum are 0, which makes the limit 0, so a buffer with anything
  // left in it is too large.
  env_.config["maxTransmitBufferSize"] = 0;
  env_.config["minTransmitBufferSizeKB"] = 0;
  // The message with the round numbers checked below depends on this setting.
  env_.config["addReplicaVerbose"] = 1;
  EXPECT_EQ(-2658, Synchronise());
  const std::vector<std::string>& messages = agent_->GetMessages();
  // Three transactions of four operations make 12 operations of 50 bytes, which is the 600 in the
  // message. The init is not counted in it.
  EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(),
                                      "numRounds:0 exclusiveThreshold:150 originalRemain:600"));
  EXPECT_EQ("Synchronizing replica database failed (-2658)", messages.back());
  EXPECT_EQ(0, agent_->GetTransmitLimit());
  EXPECT_EQ(ZrReplicatorTarget::kBuffering, agent_->GetTarget()->GetState());
  // The init and the 12 operations are all still there, so the refused synchronisation can be
  // repeated.
  EXPECT_EQ(13u, env_.logs.Get(kLogName)->Codes().size());
  EXPECT_EQ(0, agent_->IsConnected());
  // With the percentage 0 the limit is the minimum in KB.
  env_.config["minTransmitBufferSizeKB"] = 1;
  // The 600 bytes left to send now fit into the limit of 1024, and the same buffer goes through.
  EXPECT_EQ(0, Synchronise());
  EXPECT_EQ(1024, agent_->GetTransmitLimit());
}

TEST(TransmitLimit, SizesInSixtyFourBits) {
  // The larger of two values wins. The share is 4096 * (1000 / 100) * 20 = 819200 bytes, below the
  // minimum of 5000 KB = 5120000 bytes.
  EXPECT_EQ(5000 * 1024, ZrReplicatorAgent::TransmitLimit(4096, 1000, 20, 5000));
  // The result is 6553600000000, far beyond 32 bits, hence the cast in the expected value.
  EXPECT_EQ(int64_t(65536) * 1000000 * 100, ZrReplicatorAgent::TransmitLimit(65536, 100000000, 100, 0));
  EXPECT_EQ(1024, ZrReplicatorAgent::TransmitLimit(65536, 100000000, 0, 1));
  // The count is divided by 100 before it is multiplied, and the remainder is lost: 999 / 100 is
  // 9, which gives 737280.
  EXPECT_EQ(int64_t(4096) * 9 * 20, ZrReplicatorAgent::TransmitLimit(4096, 999, 20, 0));
  EXPECT_EQ(96u, ZrReplicatorAgent::InitSize(4096, 10));
  EXPECT_EQ(7u, ZrReplicatorAgent::InitSize(256, 10));
  EXPECT_EQ(3u, ZrReplicatorAgent::InitSize(100, 1));
  EXPECT_EQ(0u, ZrReplicatorAgent::InitSize(0, 10));
}

// The replica answers the init with its own last position, and the agent looks for it in the
// buffer. It can go on only from the end of a transaction, because a position inside one would
// split it.
TEST(Synchronise, AReplicaWithLaterTransactionsIsJoinedAtItsPosition) {
  // The buffer: init, then transactions 1 to 3 of sids 1..4 (commit 4).
  struct Case {
    const char* name;
    uint32_t tid, sid;
    int result;
    std::vector<uint32_t> tids;  // transactions the replica gets
  } cases[] = {
      {"at a commit", 2, 4, 0, {3}},
      {"at a change", 2, 2, -2654, {}},
      {"missing", 9, 4, -2667, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    env.reachable = false;
    TestAgent* agent = new TestAgent(&env);
    ASSERT_EQ(0, Start(agent, env, kBufferedHighAvailability, kModeNormal));
    for (uint32_t tid = 1; tid <= 3; ++tid) Commit(agent, env, tid, 1, nullptr);
    env.reachable = true;
    // The replica's way of saying that its position is another one than the init's. The two lines
    // below set the position it reports.
    env.replica.initAnswer = -2654;
    env.replica.replicaTid = c.tid;
    env.replica.replicaSid = c.sid;
    EXPECT_EQ(c.result, Change(agent, env, kBufferedHighAvailability | kBufferingActive | kSynchronise));
    // Consecutive operations of the same transaction are folded into one tid, so a transaction
    // that came twice with another between would appear twice.
    std::vector<uint32_t> tids;
    for (const Received& r : env.replica.Changes())
      if (tids.empty() || tids.back() != r.tid) tids.push_back(r.tid);
    EXPECT_EQ(c.tids, tids);
    if (c.result == 0) {
      // The second init carries the replica's position.
      ASSERT_GE(env.replica.received.size(), 2u);
      // The first init is the one the replica refused. The second one has position 2/4, so only
      // transaction 3 follows.
      EXPECT_EQ(zrreplop::kInit, env.replica.received[1].code);
      EXPECT_EQ(2u, env.replica.received[1].tid);
      EXPECT_EQ(4u, env.replica.received[1].sid);
      EXPECT_EQ(ZrReplicatorTarget::kOnline, agent->GetTarget()->GetState());
    } else {
      EXPECT_EQ(ZrReplicatorTarget::kBuffering, agent->GetTarget()->GetState());
      // A failed join leaves the log and the state as they were, and no change of the primary is
      // lost.
      EXPECT_TRUE(env.logs.Get(kLogName)->exists);
    }
    agent->CallDestructor(nullptr);
  }
}

// Once the server's service has stopped, every message and progress report
// of the agent asks to stop (-2000), and the long steps end with that: a
// synchronisation leaves the replica buffering, a creation fails.
TEST(ServiceStop, MessagesAndProgressAskToStopAndTheLongStepsEnd) {
  const std::string out = InChild([] {
    class Reporting : public TestAgent {
     public:
      using TestAgent::TestAgent;
      int Inform() { return ZrReplicatorAgent::Information("message", 0); }
      int Report() { return ZrReplicatorAgent::Progress(5); }
    };
    auto n = [](int value) { return std::to_string(value); };
    Env env;
    Reporting* agent = new Reporting(&env);
    std::string text = "running " + n(agent->Inform()) + " " + n(agent->Report());
    // A buffering agent with a transaction in its buffer log.
    env.reachable = false;
    if (Start(agent, env, kBufferedHighAvailability, kModeNormal) != 0) return std::string("<no start>");
    Commit(agent, env, 1, 1, nullptr);
    env.reachable = true;
    StopZARN_Service();
    text += " | stopped " + n(agent->Inform()) + " " + n(agent->Report());
    text += " synchronise " + n(Change(agent, env, kBufferedHighAvailability | kBufferingActive | kSynchronise));
    text += " state " + n(agent->GetTarget()->GetState());
    text += " received " + n(static_cast<int>(env.replica.received.size()));
    agent->CallDestructor(nullptr);
    Env other;
    TestAgent* creator = new TestAgent(&other);
    text += " | create " + n(Start(creator, other, 0, kModeCreate));
    text += " state " + n(creator->GetTarget()->GetState());
    creator->CallDestructor(nullptr);
    return text;
  });
  EXPECT_EQ(out, "running 0 0 | stopped -2000 -2000 synchronise -2000 state 3 received 0 | create -2000 state 6");
}

TEST_F(Synchronisation, CallDestructorInTheMiddleReturnsAtOnceAndTheLastStepFreesTheAgent) {
  for (uint32_t tid = 1; tid <= 10; ++tid) Commit(agent_, env_, tid, 1, nullptr);
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, released = false;
  // Holds the synchronising thread inside the replica at the first operation of transaction 5.
  // Later operations of that transaction find released already set and pass through the wait.
  env_.replica.after = [&](const Received& r) {
    if (r.tid != 5) return;
    std::unique_lock<std::mutex> lock(m);
    reached = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  };
  int result = 0;
  std::thread synchronising([&] { result = Synchronise(); });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return reached; });
  }
  // The synchronising thread is still blocked and is released only after this call. A
  // CallDestructor that waited for it would never return.
  EXPECT_EQ(0, agent_->CallDestructor(nullptr));
  EXPECT_FALSE(destroyed_);
  {
    std::lock_guard<std::mutex> lock(m);
    released = true;
  }
  cv.notify_all();
  synchronising.join();
  // The interrupted synchronisation reports -2655. Reading result here needs no lock, as the join
  // above comes first.
  EXPECT_EQ(-2655, result);
  EXPECT_TRUE(destroyed_);
  // The buffer log keeps what the replica has not confirmed.
  auto log = env_.logs.Get(kLogName);
  EXPECT_TRUE(log->exists);
  // The init and ten transactions of four operations make 41. It is a lower bound because the
  // shut-down may write into the log as well.
  EXPECT_GE(log->Codes().size(), 41u);
}

// ---- A primary killed while buffering

namespace {

void StartRuntime(const std::string& directory) {
  // Inherited settings would otherwise get into the runtime next to the configuration file written
  // here.
  unsetenv("ZRPATH");
  unsetenv("ZARNDEBUG");
  // The stream is a temporary and is closed at the end of this statement, so the file is complete
  // when InitZARN reads it.
  std::ofstream(directory + "/test.cfg") << "defaultModulePath = " << ZR_REPLICA_MODULE_DIR << "\n";
  setenv("ZRINIFILE", (directory + "/test.cfg").c_str(), 1);
  InitZARN(ZrSingleTransaction, "app", 0);
}

}  // namespace

namespace {

// A primary process that buffers for an unreachable replica commits tids 1
// to 3 (two changes each) over the real log in `data` and is killed: the
// size of the log it wrote. Without `lastCommitted` it is killed after the
// start of committing of tid 3, before its committed event.
void BufferAndKill(const std::string& root, const std::string& data, uint32_t& written, bool lastCommitted = true) {
  written = 0;
  ASSERT_EQ(0, mkdir(data.c_str(), 0700));
  int pipe[2];
  ASSERT_EQ(0, ::pipe(pipe));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe[0]);
    StartRuntime(root);
    Env* env = new Env();
    env->realLogs = true;
    env->reachable = false;
    env->base.SetPhysicalName(ZrString(data.c_str()));
    TestAgent* agent = new TestAgent(env);
    uint32_t size = 0;
    if (Start(agent, *env, kBufferedHighAvailability, kModeNormal) == 0) {
      for (uint32_t tid = 1; tid <= 2; ++tid) Commit(agent, *env, tid, 2, nullptr);
      if (lastCommitted) {
        Commit(agent, *env, 3, 2, nullptr);
      } else {
        agent->Started(3, 1);
        agent->DeleteBuffer(3, 2, ZrRef(), 0);
        agent->DeleteBuffer(3, 3, ZrRef(), 0);
        agent->StartCommitting(3, 4);
      }
      agent->GetTarget()->BufferLogSize(size);
    }
    if (write(pipe[1], &size, sizeof size) != sizeof size) _exit(2);
    raise(SIGKILL);
    _exit(3);
  }
  close(pipe[1]);
  ASSERT_EQ(static_cast<ssize_t>(sizeof written), read(pipe[0], &written, sizeof written));
  close(pipe[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGKILL, WTERMSIG(status));
  ASSERT_GT(written, 0u);
}

// The killed primary's database directory inside `dir`.
std::string DataIn(const TempDir& dir) { return dir.path() + "/data"; }

// BufferAndKill into DataIn(dir), then the runtime of the test's process
// started over `dir`.
void KillAndStartAgain(const TempDir& dir, uint32_t& written, bool lastCommitted = true) {
  ASSERT_NO_FATAL_FAILURE(BufferAndKill(dir.path(), DataIn(dir), written, lastCommitted));
  StartRuntime(dir.path());
}

// The agent of the primary started again over the real log in `data`.
TestAgent* AgentOverTheLogIn(Env& env, const std::string& data) {
  env.realLogs = true;
  env.base.SetPhysicalName(ZrString(data.c_str()));
  return new TestAgent(&env);
}

// The first file of the agent's buffer log in the database directory `data`.
std::string LogFileIn(const std::string& data) { return data + "/" + kLogName + "/f0000000.zrd"; }

// The buffering agent's synchronisation: it answers 0 and leaves the agent
// online.
void SynchroniseOnline(TestAgent* agent, Env& env) {
  ASSERT_EQ(0, Change(agent, env, kBufferedHighAvailability | kBufferingActive | kSynchronise));
  EXPECT_EQ(ZrReplicatorTarget::kOnline, agent->GetTarget()->GetState());
}

// "tid/sid " of every change with `code` that the replica received, in order.
std::string Positions(const std::vector<Received>& changes, unsigned long code) {
  std::string text;
  for (const Received& r : changes)
    if (r.code == code) text += std::to_string(r.tid) + "/" + std::to_string(r.sid) + " ";
  return text;
}

}  // namespace

TEST(BufferingRestart, APrimaryKilledWhileBufferingReopensInBufferingWithItsLog) {
  TempDir dir;
  const std::string data = DataIn(dir);
  uint32_t written = 0;
  ASSERT_NO_FATAL_FAILURE(KillAndStartAgain(dir, written));
  {
    Env env;
    TestAgent* agent = AgentOverTheLogIn(env, data);
    // The replica is reachable again, but the log says the primary buffers.
    ASSERT_EQ(0, Start(agent, env, kBufferedHighAvailability, kModeNormal));
    EXPECT_EQ(ZrReplicatorTarget::kBuffering, agent->GetTarget()->GetState());
    uint32_t size = 0;
    ASSERT_EQ(0, agent->GetTarget()->BufferLogSize(size));
    EXPECT_GT(size, written);  // what the killed primary wrote, and the new init
    // The log is one directory inside the database's, and nothing else was
    // made.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data)) names.push_back(entry.path().filename());
    EXPECT_EQ(std::vector<std::string>({kLogName}), names);
    // The synchronisation reads the real log back: every transaction the
    // killed primary committed reaches the replica once, in order.
    ASSERT_NO_FATAL_FAILURE(SynchroniseOnline(agent, env));
    std::vector<uint32_t> commits;
    std::vector<uint32_t> tids;
    for (const Received& r : env.replica.Changes()) {
      if (tids.empty() || tids.back() != r.tid) tids.push_back(r.tid);
      if (r.code == zrreplop::kCommitted) commits.push_back(r.tid);
    }
    EXPECT_EQ(std::vector<uint32_t>({1, 2, 3}), tids);
    EXPECT_EQ(std::vector<uint32_t>({1, 2, 3}), commits);
    // Online, the buffer log is given up.
    ZrReplicaLogQueue probe(nullptr);
    EXPECT_EQ(0, probe.IsAvailable(&env.base, ZrString(kLogName)));
    agent->CallDestructor(nullptr);
  }
  DeinitZARN();
}

// A primary killed in the middle of an entity leaves the log's end torn.
// The log is there all the same: the agent goes on buffering with what it
// holds, and the synchronisation brings every transaction the database
// committed. Before, the log counted as absent, the agent started online
// behind the replica's position and every change of the log was dropped.
TEST(BufferingRestart, ALogWithATornEndIsTheLogTheAgentGoesOnWith) {
  TempDir dir;
  uint32_t written = 0;
  ASSERT_NO_FATAL_FAILURE(KillAndStartAgain(dir, written));
  const std::string file = LogFileIn(DataIn(dir));
  ASSERT_EQ(0, truncate(file.c_str(), std::filesystem::file_size(file) - 3));
  {
    Env env;
    env.tid = 3;
    env.sid = 5;
    env.replica.checkPosition = true;
    TestAgent* agent = AgentOverTheLogIn(env, DataIn(dir));
    ZrReplicaLogQueue probe(nullptr);
    EXPECT_EQ(1, probe.IsAvailable(&env.base, ZrString(kLogName)));
    ASSERT_EQ(0, Start(agent, env, kBufferedHighAvailability, kModeNormal, "a/../b", 3, 5));
    EXPECT_EQ(ZrReplicatorTarget::kBuffering, agent->GetTarget()->GetState());
    ASSERT_NO_FATAL_FAILURE(SynchroniseOnline(agent, env));
    // Tid 3 lost its committed event with the torn end; the database holds it.
    EXPECT_EQ(Positions(env.replica.Changes(), zrreplop::kCommitted), "1/5 2/5 3/5 ");
    agent->CallDestructor(nullptr);
  }
  DeinitZARN();
}

// A primary killed while it made its buffer log can leave the log's file
// empty, without its header. Buffering makes the file again: the agent of
// the next opening buffers, and the synchronisation brings what it took.
// Before, the file could be neither read nor written, every start of
// buffering failed and the agent dropped the changes.
TEST(BufferingRestart, ALogFileLeftEmptyByAKilledCreationIsMadeAgain) {
  TempDir dir;
  const std::string data = DataIn(dir);
  ASSERT_EQ(0, mkdir(data.c_str(), 0700));
  ASSERT_EQ(0, mkdir((data + "/" + kLogName).c_str(), 0700));
  std::ofstream(LogFileIn(data)).close();
  StartRuntime(dir.path());
  {
    Env env;
    env.reachable = false;
    TestAgent* agent = AgentOverTheLogIn(env, data);
    ASSERT_EQ(0, Start(agent, env, kBufferedHighAvailability, kModeNormal));
    EXPECT_EQ(ZrReplicatorTarget::kBuffering, agent->GetTarget()->GetState());
    Commit(agent, env, 1, 2, nullptr);
    env.reachable = true;
    ASSERT_NO_FATAL_FAILURE(SynchroniseOnline(agent, env));
    EXPECT_EQ(Positions(env.replica.Changes(), zrreplop::kCommitted), "1/5 ");
    agent->CallDestructor(nullptr);
  }
  DeinitZARN();
}

// A primary killed while it buffered leaves the log with a committed
// transaction whose group never reached the data file: the database holds
// tid 2, the log tid 3 as well. When the agent starts again the log is cut
// back to tid 2, and the database's next transaction, which takes tid 3
// again, is the one the replica receives. (The replica received both, the
// lost one first.)
TEST(BufferingRestart, ATransactionTheKilledPrimaryLostIsCutFromItsLog) {
  TempDir dir;
  uint32_t written = 0;
  ASSERT_NO_FATAL_FAILURE(KillAndStartAgain(dir, written));
  {
    Env env;
    env.tid = 2;
    TestAgent* agent = AgentOverTheLogIn(env, DataIn(dir));
    ASSERT_EQ(0, Start(agent, env, kBufferedHighAvailability, kModeNormal, "a/../b", 2));
    EXPECT_EQ(ZrReplicatorTarget::kBuffering, agent->GetTarget()->GetState());
    Commit(agent, env, 3, 0, nullptr);
    ASSERT_NO_FATAL_FAILURE(SynchroniseOnline(agent, env));
    EXPECT_EQ(Positions(env.replica.Changes(), zrreplop::kCommitted), "1/5 2/5 3/3 ");
    agent->CallDestructor(nullptr);
  }
  DeinitZARN();
}

// A primary killed between a transaction's start of committing and its
// committed event: when its database holds the transaction (the data file
// is at tid 3), the log gets the committed event and the replica commits
// it; when the database did not commit it (tid 2), the log gets its abort.
// Before, the transaction stayed open in the log and the replica met the
// start behind it at a position it did not hold (-2654), for good.
TEST(BufferingRestart, ATransactionLeftAtItsStartOfCommittingEndsInTheLogAsInTheDatabase) {
  const struct {
    uint32_t databaseTid;
    const char* received;
    const char* aborted;
  } cases[] = {{3, "1/5 2/5 3/5 4/3 ", ""}, {2, "1/5 2/5 3/3 ", "3/5 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.databaseTid);
    TempDir dir;
    uint32_t written = 0;
    ASSERT_NO_FATAL_FAILURE(KillAndStartAgain(dir, written, false));
    {
      Env env;
      env.tid = c.databaseTid;
      env.sid = 5;
      // The replica refuses an init that does not start where its last
      // committed transaction ended.
      env.replica.checkPosition = true;
      TestAgent* agent = AgentOverTheLogIn(env, DataIn(dir));
      ASSERT_EQ(0, Start(agent, env, kBufferedHighAvailability, kModeNormal, "a/../b", c.databaseTid, 5));
      EXPECT_EQ(ZrReplicatorTarget::kBuffering, agent->GetTarget()->GetState());
      Commit(agent, env, c.databaseTid + 1, 0, nullptr);
      ASSERT_NO_FATAL_FAILURE(SynchroniseOnline(agent, env));
      EXPECT_EQ(Positions(env.replica.Changes(), zrreplop::kCommitted), c.received);
      EXPECT_EQ(Positions(env.replica.Changes(), zrreplop::kAborted), c.aborted);
      agent->CallDestructor(nullptr);
    }
    DeinitZARN();
  }
}

// ---- The buffer log with its file calls failed in turn

namespace {

constexpr int kOperationsPerTransaction = 6;

// One writer transaction of the primary under the writer lock: object 4+tid
// stored and stored again changed, object 100+tid deleted, sids 1 to 6. The
// first failed answer, or 0.
int CommitChanges(ZrReplicatorInterface* agent, Env& env, uint32_t tid) {
  WriterLock lock(env);
  MemFile image(0, 8);
  image.SizeSet(3);
  image.Put(reinterpret_cast<const unsigned char*>("abc"), 0, 3);
  MemFile changed(0, 8);
  changed.SizeSet(4);
  changed.Put(reinterpret_cast<const unsigned char*>("abcd"), 0, 4);
  const ZrRef stored(ZrObjId(0, 4 + tid, 0), 1, ZrClassId());
  const ZrRef deleted(ZrObjId(0, 100 + tid, 0), 1, ZrClassId());
  const int answers[kOperationsPerTransaction] = {agent->Started(tid, 1),
                                                  agent->StoreBuffer(tid, 2, stored, &image, 3),
                                                  agent->StoreBuffer(tid, 3, stored, &changed, 4),
                                                  agent->DeleteBuffer(tid, 4, deleted, 0),
                                                  agent->StartCommitting(tid, 5),
                                                  agent->Committed(tid, 6)};
  std::lock_guard<std::mutex> guard(env.stampLock);
  env.tid = tid;
  env.sid = kOperationsPerTransaction;
  for (int answer : answers)
    if (answer < 0) return answer;
  return 0;
}

// The tids whose transaction reached the replica whole, in order: started,
// two stores, a delete, start of committing and committed with sids 1 to
// 6 (the log gives back the commit's steps in their synchronous kind);
// "half <tid>" for a committed transaction that came with less or out of
// order.
std::string WholeTransactions(const std::vector<Received>& changes) {
  const std::vector<unsigned long> codes[kOperationsPerTransaction] = {
      {zrreplop::kStarted},
      {zrreplop::kStoreBuffer},
      {zrreplop::kStoreBuffer},
      {zrreplop::kDeleteBuffer},
      {zrreplop::kAsyncStartCommitting, zrreplop::kStartCommitting},
      {zrreplop::kCommitted, zrreplop::kAsyncCommitted, zrreplop::kDeferredCommitted}};
  const std::vector<unsigned long>& commits = codes[kOperationsPerTransaction - 1];
  std::string text;
  size_t begin = 0;
  for (size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].code == zrreplop::kStarted) begin = i;
    if (std::find(commits.begin(), commits.end(), changes[i].code) == commits.end()) continue;
    bool whole = i - begin + 1 == kOperationsPerTransaction;
    for (size_t k = 0; whole && k < kOperationsPerTransaction; ++k) {
      const Received& r = changes[begin + k];
      whole = r.tid == changes[i].tid && r.sid == k + 1 &&
              std::find(codes[k].begin(), codes[k].end(), r.code) != codes[k].end();
    }
    text += (whole ? "" : "half ") + std::to_string(changes[i].tid) + " ";
  }
  return text;
}

// The end of a case's process: the faults cleared; after a power loss the
// writes not synced undone and everything left as it is, else the runtime
// ended as usual.
void EndCase(bool powerLoss, Env* env) {
  bksport::ClearFaults();
  if (powerLoss) {
    bksport::DropUnsyncedWrites();
    return;
  }
  bksport::RecordWrites(false);
  DeinitZARN();
  delete env;
}

// The primary's agent buffering three transactions into its real buffer
// log while the replica is away; the calls of the kind are counted from
// the agent's start to its end, and its nth call fails when n > 0. With
// `powerLoss` the writes not synced are undone and the process ends
// without closing anything, else the agent and the runtime end as usual.
// "<start> <tids the agent took> | <calls>".
std::string BufferThree(const std::string& directory, const std::string& data, bksport::Call call, int n,
                        bool powerLoss) {
  return InChild([&] {
    StartRuntime(directory);
    Env* env = new Env();
    env->realLogs = true;
    env->reachable = false;
    env->base.SetPhysicalName(ZrString(data.c_str()));
    TestAgent* agent = new TestAgent(env);
    const long before = bksport::CallCount(call);
    bksport::RecordWrites(true);
    if (n > 0) bksport::FailCall(call, n, EIO);
    const int started = Start(agent, *env, kBufferedHighAvailability, kModeNormal);
    std::string text = std::to_string(started) + " ";
    bool failed = started != 0;
    for (uint32_t tid = 1; tid <= 3; ++tid) {
      const int committed = CommitChanges(agent, *env, tid);
      failed = failed || committed < 0 || agent->GetTarget() == nullptr ||
               agent->GetTarget()->GetState() == ZrReplicatorTarget::kDisabled;
      if (!failed) text += std::to_string(tid) + " ";
    }
    if (!powerLoss) agent->CallDestructor(nullptr);
    text += "| " + std::to_string(bksport::CallCount(call) - before);
    EndCase(powerLoss, env);
    return text;
  });
}

// The primary started again with the replica reachable, the replica at the
// end of the transaction `replicaTid` (sid 6 unless 0); a buffering agent
// is synchronised, with the nth call of the kind failed from the start on
// when n > 0. With `powerLoss` the writes not synced are undone and the
// process ends without closing anything.
// "<start> <synchronise or -> <whole transactions>| <replica's tid> <calls>".
std::string Synchronised(const std::string& directory, const std::string& data, uint32_t replicaTid = 0,
                         bksport::Call call = bksport::Call::kAny, int n = 0, bool powerLoss = false) {
  return InChild([&] {
    StartRuntime(directory);
    Env* env = new Env();
    env->realLogs = true;
    env->base.SetPhysicalName(ZrString(data.c_str()));
    // The primary committed all three transactions; the replica holds
    // what it received.
    env->replica.checkPosition = true;
    env->replica.committedTid = replicaTid;
    env->replica.committedSid = replicaTid != 0 ? kOperationsPerTransaction : 0;
    env->tid = 3;
    env->sid = kOperationsPerTransaction;
    TestAgent* agent = new TestAgent(env);
    const long before = bksport::CallCount(call);
    bksport::RecordWrites(true);
    if (n > 0) bksport::FailCall(call, n, EIO);
    int started = 0;
    {
      ZrReplicatorDesc descriptor = AgentDescriptor(kBufferedHighAvailability);
      WriterLock lock(*env);
      started =
          agent->Init(nullptr, &descriptor, env->tid, env->sid, ZrDateTime::Null(), ZrDateTime::Null(), kModeNormal, 0);
    }
    std::string synchronised = "-";
    if (started == 0 && agent->GetTarget() != nullptr &&
        agent->GetTarget()->GetState() == ZrReplicatorTarget::kBuffering)
      synchronised = std::to_string(Change(agent, *env, kBufferedHighAvailability | kBufferingActive | kSynchronise));
    if (!powerLoss) agent->CallDestructor(nullptr);
    const long calls = bksport::CallCount(call) - before;
    const std::string text = std::to_string(started) + " " + synchronised + " " +
                             WholeTransactions(env->replica.Changes()) + "| " +
                             std::to_string(env->replica.committedTid) + " " + std::to_string(calls);
    EndCase(powerLoss, env);
    return text;
  });
}

// The fields of an answer of Synchronised.
struct SyncAnswer {
  std::string started, synchronised, whole;
  uint32_t replicaTid = 0;
  long calls = 0;
  bool valid = false;

  explicit SyncAnswer(const std::string& text) {
    const size_t bar = text.find("| ");
    if (bar == std::string::npos) return;
    std::istringstream answers(text.substr(0, bar));
    answers >> started >> synchronised;
    std::getline(answers >> std::ws, whole);
    std::istringstream tail(text.substr(bar + 2));
    valid = static_cast<bool>(tail >> replicaTid >> calls);
  }
  // The start or the synchronisation answered an error.
  bool Refused() const {
    auto negative = [](const std::string& answer) { return answer.size() > 1 && answer[0] == '-'; };
    return started.empty() || negative(started) || negative(synchronised);
  }
};

// SweepFileCalls ending as usual and in a power loss, each case over a
// fresh directory with an empty data directory of the primary:
// `one(directory, data, call, n, powerLoss, calls)` answers what it found
// wrong, after the case's name.
template <typename One>
std::string SweepWithPowerLoss(One one) {
  std::string text;
  for (const bool powerLoss : {false, true})
    text += SweepFileCalls([&](const FileCallKind& kind, int n, long& calls) {
      TempDir dir;
      const std::string data = DataIn(dir);
      const std::string label = std::string(powerLoss ? " power " : " ") + kind.name + " " + std::to_string(n);
      if (mkdir(data.c_str(), 0700) != 0) return label + ": <no directory>";
      const std::string found = one(dir.path(), data, kind.call, n, powerLoss, calls);
      return found.empty() ? found : label + found;
    });
  return text;
}

}  // namespace

// Every transaction the buffering agent took reaches the replica whole when
// the primary comes back and synchronises it, whichever file call of the
// buffer log failed, or the synchronisation tells that the replica cannot
// follow (a failure the agent answered, or a power loss that took the
// log's unsynced tail); no transaction arrives in part, and a replica that
// follows holds all the primary committed.
TEST(BufferingFaults, WhatTheAgentTookReachesTheReplicaWholeOrTheReplicaIsRefused) {
  ZR_SKIP_FILE_CALL_SWEEP();
  const std::string text = SweepWithPowerLoss([](const std::string& directory, const std::string& data,
                                                 bksport::Call call, int n, bool powerLoss, long& calls) {
    const std::string buffered = BufferThree(directory, data, call, n, powerLoss);
    const size_t bar = buffered.find(" | ");
    if (bar == std::string::npos) return ": " + buffered;
    if (n == 0) calls = std::stol(buffered.substr(bar + 3));
    // What the agent took, without its start's answer.
    const std::string taken = buffered.substr(0, bar + 1);
    const std::string tids = taken.substr(taken.find(' ') + 1);
    const std::string got = Synchronised(directory, data);
    const SyncAnswer synchronisation(got);
    // Nothing comes in part; the taken ones come, each once and in
    // order, or the primary hears that the replica cannot follow; a
    // replica that follows has the primary's three.
    bool fault = !synchronisation.valid || got.find("half") != std::string::npos;
    if (!synchronisation.Refused() && synchronisation.whole != "1 2 3 ") fault = true;
    if (synchronisation.Refused() && tids == "1 2 3 " && !powerLoss) fault = true;
    return fault ? " took [" + taken + "] got [" + got + "]" : std::string();
  });
  EXPECT_EQ("", text);
}

// The synchronisation of a buffering agent with each file call of the
// primary's side failed in turn, once ending as usual and once in a power
// loss: an attempt that answered success left the replica with the
// primary's three transactions; one that failed left it with whole ones
// only, and the next start and synchronisation bring it to the three. A
// start after them finds the replica in step.
TEST(BufferingFaults, AFailedSynchronisationLeavesWholeTransactionsAndTheNextOneBringsTheRest) {
  ZR_SKIP_FILE_CALL_SWEEP();
  const std::string text = SweepWithPowerLoss([](const std::string& directory, const std::string& data,
                                                 bksport::Call call, int n, bool powerLoss, long& calls) {
    const std::string buffered = BufferThree(directory, data, bksport::Call::kAny, 0, false);
    if (buffered.compare(0, 8, "0 1 2 3 ") != 0) return " buffering: " + buffered;
    const std::string first = Synchronised(directory, data, 0, call, n, powerLoss);
    const SyncAnswer attempt(first);
    if (n == 0) calls = attempt.calls;
    std::string found = "[" + first + "]";
    bool fault = !attempt.valid || first.find("half") != std::string::npos;
    if (!attempt.Refused() && attempt.whole != "1 2 3 ") fault = true;
    // Once more: the rest, each transaction once; then in step.
    std::string whole = attempt.whole;
    uint32_t replicaTid = attempt.replicaTid;
    for (int again = 0; attempt.valid && again < 2; ++again) {
      const std::string next = Synchronised(directory, data, replicaTid);
      const SyncAnswer retry(next);
      found += " [" + next + "]";
      if (!retry.valid || retry.Refused() || next.find("half") != std::string::npos) fault = true;
      whole += retry.whole;
      replicaTid = retry.replicaTid;
    }
    if (whole != "1 2 3 ") fault = true;
    return fault ? " " + found : std::string();
  });
  EXPECT_EQ("", text);
}
