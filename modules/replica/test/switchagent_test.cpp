// The agent behind the kernel's replicator switch over a real data file:
// the switch numbers the changes of each data-file transaction and the
// replica receives them as replication operations, in order, with the
// switch's transaction and sequence numbers.
#include <gtest/gtest.h>

#include <sstream>

#include "replicatest.h"
#include "switchtest.h"

using namespace zrreplica;

namespace {

// The agent with the switch's own stamps, creation time, primary base and
// events; only the replica connection and the logs are the test's.
class SwitchAgent : public TestAgent {
 public:
  using TestAgent::TestAgent;

 protected:
  ZrBase* PrimaryBase() override { return ZrReplicatorAgent::PrimaryBase(); }
  int GetStamps(ZrDateTime& time, uint32_t& tid, uint32_t& sid) override {
    return ZrReplicatorAgent::GetStamps(time, tid, sid);
  }
  ZrDateTime GetCreation() override { return ZrReplicatorAgent::GetCreation(); }
  void FillInit(ZrReplicationInitOperation& operation) override { ZrReplicatorAgent::FillInit(operation); }
};

// "<operation> <tid> <sid>" of the recording agent as the operation code
// the replica gets.
unsigned long CodeOf(const std::string& name) {
  static const std::map<std::string, unsigned long> codes = {
      {"Started", zrreplop::kStarted},
      {"StartCommitting", zrreplop::kAsyncStartCommitting},
      {"Committed", zrreplop::kCommitted},
      {"Aborted", zrreplop::kAborted},
      {"StoreBuffer", zrreplop::kStoreBuffer},
      {"DeleteBuffer", zrreplop::kDeleteBuffer},
      {"SetFirstUserSurr", zrreplop::kSetFirstUserSurr},
      {"SetModifyStamp", zrreplop::kSetModifyStamp},
      {"StoreInternalRecord", zrreplop::kStoreInternalRecord}};
  auto it = codes.find(name);
  return it != codes.end() ? it->second : 0;
}

}  // namespace

// The environment outlives the agent, which the switch releases at the end.
class SwitchAgentTest : public SwitchTest {
 protected:
  TestAgent::Env env;
};

TEST_F(SwitchAgentTest, EveryChangeOfTheDatabaseReachesTheReplicaInOrder) {
  OpenSwitch(true);
  SwitchAgent* replication = new SwitchAgent(&env);
  ZrReplicatorDesc* descriptor = Descriptor(2, 0, "copy", "srv");
  ZrDateTime time = ZrDateTime::Null();
  uint32_t tid = 0, sid = 0;
  replicatorSwitch.GetModificationStamps(time, tid, sid);
  ASSERT_EQ(0, replication->Init(&replicatorSwitch, descriptor, tid, sid, replicatorSwitch.GetCreationTime(), time,
                                 kModeNormal, 0));
  replicatorSwitch.GetMultiplexer()->AddEntry(descriptor, replication);
  calls.clear();
  ASSERT_GE(Transaction([&] {
              Store(5);
              Store(6);
            }),
            0);
  ASSERT_GE(Transaction([&] { Store(7); }), 0);
  // The recording agent beside it saw the same stream.
  std::vector<Received> expected;
  for (const std::string& line : calls) {
    std::istringstream in(line);
    std::string name;
    Received r{0, 0, 0, 0};
    in >> name >> r.tid >> r.sid;
    r.code = CodeOf(name);
    if (r.code != 0) expected.push_back(r);
  }
  ASSERT_GE(expected.size(), 8u);
  auto text = [](const std::vector<Received>& list) {
    std::string out;
    for (const Received& r : list)
      out += std::to_string(r.code) + " " + std::to_string(r.tid) + "/" + std::to_string(r.sid) + "\n";
    return out;
  };
  EXPECT_EQ(text(expected), text(env.replica.Changes()));
  // The init carried the switch's stamp and the agent's identifier.
  ASSERT_FALSE(env.replica.received.empty());
  EXPECT_EQ(zrreplop::kInit, env.replica.received[0].code);
  EXPECT_EQ(tid, env.replica.received[0].tid);
}
