// Tests of the agent interface and the multiplexer: the QoS rules as a
// table, the interface's defaults, the order in which agents are called,
// an agent failing without QoS, ignored errors reported once, re-opening
// at the end of the transaction, closing and disabling, the entry upkeep
// and the opening of the configured agents.
#include <gtest/gtest.h>

#include <memory>

#include "repltest.h"
#include "zrerrcodes.h"

namespace {

// Members are destroyed in reverse order of declaration, so mpx goes first, while the switch, the
// admin and the list of calls are still there. Keep mpx last: its agents write "deleted" into
// calls when they are destroyed, and it holds a pointer to the switch.
class Multiplexer : public ::testing::Test {
 protected:
  // An agent named `name` with the flags, added to the multiplexer.
  RecordingAgent* Add(uint32_t agentId, uint32_t flags, const char* name = "") {
    // The multiplexer takes the agent over and deletes it when the entry is closed. The returned
    // pointer serves for setting answers and must not be used once an error, CloseEntry or a
    // failed ReinitEntry has discarded the agent.
    auto* agent = new RecordingAgent(calls, name);
    mpx.AddEntry(Descriptor(agentId, flags), agent);
    return agent;
  }

  std::vector<std::string> calls;  // outlives the agents
  ReplicationDispatcher events;
  ZrLocalAdmin admin{nullptr, 0};
  RecordingSwitch replicatorSwitch{&admin};
  ZrReplAgentMultiplexer mpx{&replicatorSwitch};
};

// The stand-in of a configured directory and the agent factory.
class ConfiguredMultiplexer : public ZrReplAgentMultiplexer {
 public:
  ConfiguredMultiplexer(ZrReplicatorSwitch* replicatorSwitch, std::vector<std::string>& calls)
      : ZrReplAgentMultiplexer(replicatorSwitch), calls_(calls) {}
  // The directory keeps its descriptors until here. This body runs before the base class
  // destructor, so the entries of the base must not point to these descriptors or free them.
  ~ConfiguredMultiplexer() override {
    for (ZrReplicatorDesc* descriptor : directory) delete descriptor;
  }
  std::vector<ZrReplicatorDesc*> directory;
  // An agent whose name is not listed keeps the default answer of its Init.
  std::map<std::string, int> initAnswers;  // by agent name
  std::vector<std::string> updated;

 protected:
  int GetDirectoryCount() override { return static_cast<int>(directory.size()); }
  ZrReplicatorDesc* GetDirectoryDescriptor(int index) override { return directory[index]; }
  // Creation itself succeeds here, so an opening that fails in these tests fails in the agent's
  // Init. The answer has to be in place before the agent is returned, because the multiplexer
  // calls Init on it afterwards. The agents get no prefix, so their calls read "Init 4 5 1" and
  // not "a:Init 4 5 1".
  ZrReplicatorInterface* CreateAgent(const ZrString& name, int& result) override {
    result = 0;
    auto* agent = new RecordingAgent(calls_);
    auto found = initAnswers.find(name.StrGet());
    if (found != initAnswers.end()) agent->answers["Init"] = found->second;
    return agent;
  }
  // Notes the flags as they stand after the opening together with the write argument, as in "0x102
  // 0".
  int UpdateDirectory(const ZrReplicatorDesc& descriptor, int write) override {
    updated.push_back(RecordingAgent::Hex(descriptor.GetFlags()) + " " + std::to_string(write));
    return 0;
  }

 private:
  std::vector<std::string>& calls_;
};

}  // namespace

// When a flag absorbs the error, the result is 0 and reason names that flag; otherwise the error
// comes back and reason is 0. The kind decides which flags count: 0x8 absorbs -1234 for kinds 0
// and 8 but not for kind 1, where 0x1 does it. For 0x8000000 the codes -2770, -2771, -2773, -2774
// and -2775 stand, while -2772 between them is absorbed.
TEST(QualityOfService, WhichErrorsTheFlagsAbsorb) {
  const struct {
    int error;
    uint32_t qos;
    uint32_t kind;
    int result;
    uint32_t reason;
  } cases[] = {
      {5, 0, 0, 5, 0},
      {-2654, 0, 0, -2654, 0},
      {-2654, 0x2, 0, 0, 0x2},
      {-2655, 0x2, 0, -2655, 0},
      {-2655, 0x4, 0, 0, 0x4},
      {-2034, 0x4, 0, 0, 0x4},
      {-2654, 0x4, 0, -2654, 0},
      {-2654, 0x8, 0, 0, 0x8},
      {-2655, 0x8, 0, 0, 0x8},
      {-1234, 0x8, 0, 0, 0x8},
      {-1234, 0x8000000, 0, 0, 0x8000000},
      {-1234, 0x8000000 | 0x20000, 0, -1234, 0},
      {-1234, 0x8000000, 1, -1234, 0},
      {-2773, 0x8000000, 0, -2773, 0},
      {-2770, 0x8000000, 0, -2770, 0},
      {-2771, 0x8000000, 0, -2771, 0},
      {-2774, 0x8000000, 0, -2774, 0},
      {-2775, 0x8000000, 0, -2775, 0},
      {-2772, 0x8000000, 0, 0, 0x8000000},
      {-1234, 0x8000000 | 0x2, 0, -1234, 0},  // a low bit keeps 0x8000000 out
      {-1234, 0x1, 1, 0, 0x1},
      {-1234, 0x8, 1, -1234, 0},
      {-1234, 0x8, 8, 0, 0x8},
  };
  for (const auto& c : cases) {
    // No row expects 99, so a call that leaves reason unwritten fails the row, also where the
    // error stands.
    uint32_t reason = 99;
    EXPECT_EQ(c.result, ZrReplicatorInterface::handleErrQos(c.error, c.qos, c.kind, reason))
        << c.error << " " << std::hex << c.qos << " " << c.kind;
    EXPECT_EQ(c.reason, reason) << c.error << " " << std::hex << c.qos << " " << c.kind;
  }
}

// With kind 0, 0x2000000 asks for permanent disabling and 0x1000000 for disabling; when both are
// set the permanent one wins and reason is 0x2000000 alone. With kind 1 neither acts by itself:
// 0x1000000 needs 0x4000000 beside it, and reason is then both bits, 0x5000000.
TEST(QualityOfService, ClosingAndDisablingAnErrorThatStands) {
  const struct {
    uint32_t qos;
    uint32_t kind;
    int result;
    uint32_t reason;
    int disable;
    int permanently;
  } cases[] = {
      {0, 0, -7, 0, 0, 0},
      {0x2000000, 0, 0, 0x2000000, 0, 1},
      {0x2000000, 1, -7, 0, 0, 0},
      {0x2000000 | 0x1000000, 1, -7, 0, 0, 0},
      {0x1000000, 0, 0, 0x1000000, 1, 0},
      {0x1000000, 1, -7, 0, 0, 0},
      {0x1000000 | 0x4000000, 1, 0, 0x5000000, 1, 0},
      {0x2000000 | 0x1000000, 0, 0, 0x2000000, 0, 1},
  };
  for (const auto& c : cases) {
    uint32_t reason = 0;
    // Both outputs start at 9, so they have to be written also when the error stands and 0 is
    // expected.
    int disable = 9;
    int permanently = 9;
    EXPECT_EQ(c.result, ZrReplicatorInterface::handleDisableQos(-7, c.qos, c.kind, reason, disable, permanently))
        << std::hex << c.qos;
    EXPECT_EQ(c.reason, reason) << std::hex << c.qos;
    EXPECT_EQ(c.disable, disable) << std::hex << c.qos;
    EXPECT_EQ(c.permanently, permanently) << std::hex << c.qos;
  }
}

TEST(AgentInterface, DefaultsOfTheLaterSlots) {
  std::vector<std::string> calls;
  RecordingAgent* agent = new RecordingAgent(calls);
  uint32_t tid = 0;
  uint32_t sid = 0;
  uint32_t number = 0;
  ZrDateTime time;
  EXPECT_EQ(-2999, agent->GetModifyStamp(tid, sid, time));
  ZrString first("a"), second("b");
  EXPECT_EQ(-2999, agent->SwitchBackup(first, second, number));
  EXPECT_EQ(0, agent->GetUserState(nullptr, nullptr));
  EXPECT_EQ(0, agent->DisablePermanent(nullptr));
  EXPECT_EQ(nullptr, agent->cast2ZrBackupInterface());
  // A non-null argument leaves the agent alive, which the empty list of calls shows. Null deletes
  // it.
  int other = 0;
  EXPECT_EQ(0, agent->CallDestructor(&other));
  EXPECT_TRUE(calls.empty());
  // The agent is gone after this call, which is why the test has no delete of its own.
  EXPECT_EQ(0, agent->CallDestructor(nullptr));
  EXPECT_EQ(std::vector<std::string>{"deleted"}, calls);
}

TEST_F(Multiplexer, EntriesAreVisitedFromTheLastToTheFirst) {
  Add(1, 0, "a:");
  Add(2, 0, "b:");
  // The agent added last has index 1 and is called first, so b comes before a in both calls. In
  // "StoreBuffer 1 2 5 30" the 5 is the low part of the object id and 30 the length.
  EXPECT_EQ(0, mpx.Started(1, 1));
  EXPECT_EQ(0, mpx.StoreBuffer(1, 2, ZrRef(ZrObjId(0, 5, 0), 1, ZrClassId()), nullptr, 30));
  EXPECT_EQ((std::vector<std::string>{"b:Started 1 1", "a:Started 1 1", "b:StoreBuffer 1 2 5 30",
                                      "a:StoreBuffer 1 2 5 30"}),
            calls);
  // Re-initialisation goes entry by entry through ReinitEntry; the agent call Reinit on the
  // multiplexer itself answers -2993.
  EXPECT_EQ(-2993, mpx.Reinit(nullptr));
}

TEST_F(Multiplexer, AnAgentFailingWithoutQosStopsTheCallAndTheCommit) {
  RecordingAgent* first = Add(1, 0, "a:");
  RecordingAgent* second = Add(2, 0, "b:");
  second->answers["StoreBuffer"] = -1234;
  EXPECT_EQ(0, mpx.Started(3, 1));
  // The loop begins at b, the last entry, and ends there with the error, so a gets neither this
  // StoreBuffer nor the later StartCommitting.
  EXPECT_EQ(-1234, mpx.StoreBuffer(3, 2, ZrRef(), nullptr, 0));
  EXPECT_EQ(1, mpx.IsEntryActive(1));
  // The failing agent stays open. The mark on its entry is what turns the later StartCommitting
  // into -2665, although the agent answers 0 to it.
  EXPECT_NE(0u, mpx.GetEntry(1)->flags & ZrRpMpxTable::kFailed);
  // Its own start-committing succeeds; the transaction does not.
  EXPECT_EQ(-2665, mpx.StartCommitting(3, 3));
  EXPECT_EQ((std::vector<std::string>{"b:Started 3 1", "a:Started 3 1", "b:StoreBuffer 3 2 0 0", "b:StartCommitting 3 3"}),
            calls);
  // The event carries the error and the flag that absorbed it, here 0x0 for none. The refused
  // StartCommitting adds no second event.
  EXPECT_EQ((std::vector<std::string>{"ZrReplAgentMultiplexer::handleErr -1234 0x0"}), events.events->heard);
  (void)first;
  // A new transaction starts without the failure.
  EXPECT_EQ(0, mpx.Started(4, 1));
  // The agent b would still answer -1234 to a StoreBuffer, but this transaction stores nothing, so
  // nothing marks it as failed.
  EXPECT_EQ(0, mpx.StartCommitting(4, 2));
}

TEST_F(Multiplexer, AnIgnoredOrderErrorKeepsTheTransactionAndIsReportedOnce) {
  RecordingAgent* agent = Add(1, 0x2);
  // An entry in answers holds for every call, so both stores fail with -2654 and both are absorbed
  // by 0x2. The second finds kReported on the entry and raises no event.
  agent->answers["StoreBuffer"] = -2654;
  EXPECT_EQ(0, mpx.Started(1, 1));
  EXPECT_EQ(0, mpx.StoreBuffer(1, 2, ZrRef(), nullptr, 0));
  EXPECT_EQ(0, mpx.StoreBuffer(1, 3, ZrRef(), nullptr, 0));
  EXPECT_EQ(0, mpx.StartCommitting(1, 4));
  EXPECT_EQ(0, mpx.Committed(1, 5));
  EXPECT_EQ((std::vector<std::string>{"ZrReplAgentMultiplexer::handleErr -2654 0x2"}), events.events->heard);
  EXPECT_NE(0u, mpx.GetEntry(0)->flags & ZrRpMpxTable::kReported);
}

TEST_F(Multiplexer, IgnoredForNowTheAgentIsReinitialisedAndReopenedAtTheEnd) {
  RecordingAgent* agent = Add(1, 0x8000000);
  // An entry in onceAnswers is used for one call. The error is absorbed by 0x8000000, and within
  // the same StoreBuffer the agent is re-initialised with 0x80000 added to its flags, giving
  // 0x8080000. The reopening itself is put off: kReopen marks the entry and kSomeReopen the
  // multiplexer.
  agent->onceAnswers["StoreBuffer"] = -10054;  // a network error
  EXPECT_EQ(0, mpx.StoreBuffer(1, 2, ZrRef(), nullptr, 0));
  EXPECT_EQ((std::vector<std::string>{"StoreBuffer 1 2 0 0", "Reinit 0x8080000"}), calls);
  EXPECT_EQ(ZrReplAgentMultiplexer::kSomeReopen, mpx.GetFlags());
  EXPECT_NE(0u, mpx.GetEntry(0)->flags & ZrRpMpxTable::kReopen);
  // The end of the transaction.
  replicatorSwitch.modAnswer = 2682;
  EXPECT_EQ(0, mpx.ReopenAgents());
  // The switch is asked to modify the agent with 0x20000 added to 0x8080000, which gives
  // 0x80a0000. Its positive answer 2682 counts as success, so ReopenAgents returns 0 and clears
  // the marks.
  EXPECT_EQ((std::vector<std::string>{"0x80a0000 4"}), replicatorSwitch.modified);
  EXPECT_EQ(0u, mpx.GetFlags());
  EXPECT_EQ(0u, mpx.GetEntry(0)->flags & (ZrRpMpxTable::kReopen | ZrRpMpxTable::kReported));
  EXPECT_STREQ("", admin.GetReconnectServer().StrGet());
  // With kSomeReopen cleared there is nothing to reopen, so the switch is not asked a second time.
  EXPECT_EQ(0, mpx.ReopenAgents());
  EXPECT_EQ(1u, replicatorSwitch.modified.size());
}

TEST_F(Multiplexer, ALogFileErrorIsNeverIgnoredForNow) {
  RecordingAgent* agent = Add(1, 0x8000000);
  agent->answers["Committed"] = -2773;
  // -2773 is among the codes that 0x8000000 does not absorb, so the caller gets the error and no
  // reopening is noted.
  EXPECT_EQ(-2773, mpx.Committed(1, 9));
  EXPECT_EQ(0u, mpx.GetFlags());
}

TEST_F(Multiplexer, ClosingAndDisablingOnAnError) {
  RecordingAgent* closed = Add(1, 0x1000000, "a:");
  RecordingAgent* disabled = Add(2, 0x2000000, "b:");
  closed->answers["Started"] = -5;
  disabled->answers["Started"] = -6;
  // Both errors are absorbed, so the loop goes on from b to a and the call succeeds. The agent
  // with 0x2000000 is told DisablePermanent before it is deleted; the one with 0x1000000 is just
  // deleted. Both local pointers dangle from here on.
  EXPECT_EQ(0, mpx.Started(1, 1));
  EXPECT_EQ((std::vector<std::string>{"b:Started 1 1", "b:DisablePermanent", "b:deleted", "a:Started 1 1",
                                      "a:deleted"}),
            calls);
  EXPECT_EQ(0, mpx.HasActiveEntry());
  EXPECT_EQ(nullptr, mpx.GetEntryAgent(0));
  EXPECT_EQ((std::vector<std::string>{"ZrReplAgentMultiplexer::handleErr -6 0x2000000",
                                      "ZrReplAgentMultiplexer::handleErr -5 0x1000000"}),
            events.events->heard);
}

TEST_F(Multiplexer, IndexListUpdatesNeverFail) {
  RecordingAgent* agent = Add(1, 0);
  agent->answers["UpdateDBIdxDescList"] = -77;
  Add(2, 0);
  // Without QoS flags an error from StoreBuffer would stop the call. Here the -77 is dropped and
  // the entry stays active.
  EXPECT_EQ(0, mpx.UpdateDBIdxDescList(1, 2, nullptr, 1));
  EXPECT_EQ(2u, calls.size());
  EXPECT_EQ(1, mpx.HasActiveEntry());
}

TEST_F(Multiplexer, EntryUpkeep) {
  Add(7, 0);
  Add(8, 0);
  int index = 99;
  EXPECT_EQ(0, mpx.FindEntry(8, index));
  EXPECT_EQ(1, index);
  // A failed search also overwrites the index with -1, so the index may be used only after a
  // result of 0.
  EXPECT_EQ(-2002, mpx.FindEntry(9, index));
  EXPECT_EQ(-1, index);
  // Both entries were made with the same default names, and the search answers the later one,
  // index 1.
  EXPECT_EQ(0, mpx.FindEntryByNames(ZrString("copy"), ZrString("host"), index));
  EXPECT_EQ(1, index);
  EXPECT_EQ(-2002, mpx.FindEntryByNames(ZrString("copy"), ZrString("other"), index));
  EXPECT_EQ(-1, index);
  // A removed slot is used again; a closed one is not.
  EXPECT_EQ(0, mpx.RemoveEntry(0, 0));
  EXPECT_EQ(-2002, mpx.FindEntry(7, index));
  // The new agent lands in slot 0, which RemoveEntry freed.
  EXPECT_EQ(0, mpx.AddEntry(Descriptor(9, 0), new RecordingAgent(calls)));
  EXPECT_EQ(1, mpx.CloseEntry(1, 0) == 0 ? 1 : 0);
  EXPECT_EQ(1, mpx.CloseEntry(1, 0));  // no agent left
  // Slot 1 was closed and not removed, so it stays taken and the new entry is appended at index 2.
  EXPECT_EQ(2, mpx.AddEntry(Descriptor(10, 0), new RecordingAgent(calls)));
  // An entry without an agent cannot be re-initialised. The temporary frees its descriptor at the
  // end of the statement, so the multiplexer must not keep a pointer to it.
  EXPECT_EQ(-2993, mpx.ReinitEntry(1, *std::unique_ptr<ZrReplicatorDesc>(Descriptor(1, 0))));
  // A failed re-initialisation with 0x40000000 discards the agent.
  static_cast<RecordingAgent*>(mpx.GetEntryAgent(2))->answers["Reinit"] = -4;
  EXPECT_EQ(-4, mpx.ReinitEntry(2, *std::unique_ptr<ZrReplicatorDesc>(Descriptor(10, 0x40000000))));
  EXPECT_EQ(nullptr, mpx.GetEntryAgent(2));
  EXPECT_EQ(0, mpx.IsEntryActive(2));
}

// The agent's re-initialisation changes the descriptor it is given (the
// replication agent clears its buffering and synchronise bits once its
// replica is online, and marks a failed start of buffering for discarding):
// the entry and the caller, who stores it in the directory, keep that.
TEST_F(Multiplexer, AReinitialisationKeepsWhatTheAgentMadeOfTheDescriptor) {
  RecordingAgent* agent = Add(10, 0xD020000);
  // Makes the agent's Reinit clear these bits in the descriptor it is handed: 0xD060000 without
  // 0x60000 is 0xD000000. The recorded call still shows the flags as they arrived.
  agent->reinitClear = 0x60000;
  std::unique_ptr<ZrReplicatorDesc> asked(Descriptor(10, 0xD060000));
  EXPECT_EQ(0, mpx.ReinitEntry(0, *asked));
  EXPECT_EQ("Reinit 0xd060000", calls.back());
  EXPECT_EQ(0xD000000u, asked->GetFlags());
  EXPECT_EQ(0xD000000u, mpx.GetEntry(0)->descriptor->GetFlags());
  // A start of buffering that fails and marks the descriptor 0x40000000:
  // the agent is discarded although the caller's descriptor lacked the bit.
  agent->answers["Reinit"] = -2506;
  agent->reinitClear = 0;
  agent->reinitSet = 0x40000000;
  std::unique_ptr<ZrReplicatorDesc> buffering(Descriptor(10, 0xD020000));
  // Reinit turns 0xD020000 into 0x4D020000 and fails. The multiplexer has to test 0x40000000 after
  // the agent's call, not before it; otherwise this agent would stay open.
  EXPECT_EQ(-2506, mpx.ReinitEntry(0, *buffering));
  EXPECT_EQ(nullptr, mpx.GetEntryAgent(0));
  EXPECT_EQ(0, mpx.IsEntryActive(0));
}

TEST_F(Multiplexer, SwitchBackupWithoutABackupAgent) {
  Add(1, 0);
  uint32_t number = 5;
  ZrString newName("n"), secondName("s");
  // The agent's cast2ZrBackupInterface answers null. The multiplexer then answers 0, not the -2999
  // that the agent's own SwitchBackup gives.
  EXPECT_EQ(0, mpx.SwitchBackup(newName, secondName, number));
  EXPECT_TRUE(calls.empty());
}

TEST_F(Multiplexer, InitOpensTheConfiguredAgentsAndSkipsDisabledOnes) {
  ConfiguredMultiplexer configured(&replicatorSwitch, calls);
  configured.directory = {Descriptor(1, 0x80000000), Descriptor(2, 0x10000, "copy", "reconnect"),
                          Descriptor(3, 0)};
  ZrDateTime now;
  EXPECT_EQ(0, configured.Init(&replicatorSwitch, nullptr, 4, 5, now, now, 1, 0));
  // The disabled descriptor still takes slot 0, without an agent and without an Init, so the
  // entries keep the order of the directory.
  EXPECT_EQ(3, configured.GetEntryCount());
  EXPECT_EQ(0, configured.IsEntryActive(0));
  EXPECT_EQ(1, configured.IsEntryActive(1));
  EXPECT_EQ(1, configured.IsEntryActive(2));
  EXPECT_EQ((std::vector<std::string>{"Init 4 5 1", "Init 4 5 1"}), calls);
  // The server name comes from the descriptor that carries 0x10000. Opening the third agent, which
  // lacks the flag, leaves it as it is.
  EXPECT_STREQ("reconnect", admin.GetReconnectServer().StrGet());
  // Only while it has no entries.
  EXPECT_EQ(0, configured.Init(&replicatorSwitch, nullptr, 4, 5, now, now, 1, 0));
  EXPECT_EQ(2u, calls.size());
}

TEST_F(Multiplexer, InitWithOnlyDisabledDescriptorsLeavesItEmpty) {
  ConfiguredMultiplexer configured(&replicatorSwitch, calls);
  configured.directory = {Descriptor(1, 0x80000000), Descriptor(2, 0x80000000)};
  ZrDateTime now;
  EXPECT_EQ(0, configured.Init(&replicatorSwitch, nullptr, 0, 0, now, now, 0, 0));
  // Disabled entries stay beside an open agent, as in the test before. When no agent is open at
  // all, they are dropped too.
  EXPECT_EQ(0, configured.GetEntryCount());
  EXPECT_TRUE(calls.empty());
}

TEST_F(Multiplexer, AFailedOpeningStopsTheLoopUnlessItIsAbsorbed) {
  ConfiguredMultiplexer configured(&replicatorSwitch, calls);
  ZrReplicatorDesc* absorbed = Descriptor(1, 0x1);
  absorbed->SetAgentName(ZrString("absorbed"));
  ZrReplicatorDesc* failing = Descriptor(2, 0);
  failing->SetAgentName(ZrString("failing"));
  configured.directory = {absorbed, failing, Descriptor(3, 0)};
  configured.initAnswers["absorbed"] = -9;
  configured.initAnswers["failing"] = -8;
  ZrDateTime now;
  // Opening runs through the directory from the first descriptor to the last. An error while
  // opening counts as kind 1, which 0x1 absorbs, so -9 does not reach the caller; -8 meets no flag
  // and does.
  EXPECT_EQ(-8, configured.Init(&replicatorSwitch, nullptr, 0, 0, now, now, 0, 0));
  // The absorbed agent was deleted and left inactive; the failing one ended
  // the loop before the third was made; no agent is open, so none stay.
  EXPECT_EQ((std::vector<std::string>{"Init 1", "deleted", "Init 1", "deleted"}).size(), calls.size());
  EXPECT_EQ(0, configured.GetEntryCount());
}

TEST_F(Multiplexer, AnAgentThatChangesItsFlagsWhileOpeningUpdatesTheDirectory) {
  // The cast holds because the inherited CreateAgent makes a RecordingAgent. Setting initFlags
  // lets the agent add 0x100 to its descriptor during Init.
  class FlagMultiplexer : public ConfiguredMultiplexer {
   public:
    using ConfiguredMultiplexer::ConfiguredMultiplexer;

   protected:
    ZrReplicatorInterface* CreateAgent(const ZrString& name, int& result) override {
      auto* agent = static_cast<RecordingAgent*>(ConfiguredMultiplexer::CreateAgent(name, result));
      agent->initFlags = 0x100;
      return agent;
    }
  } configured(&replicatorSwitch, calls);
  configured.directory = {Descriptor(1, 0x2)};
  ZrDateTime now;
  EXPECT_EQ(0, configured.Init(&replicatorSwitch, nullptr, 0, 0, now, now, 0, 0));
  // 0x2 became 0x102 while opening. The multiplexer notices the difference and passes the changed
  // descriptor to UpdateDirectory with write 0.
  EXPECT_EQ((std::vector<std::string>{"0x102 0"}), configured.updated);
}
