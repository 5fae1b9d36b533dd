// The agent configuration: the stored agent directory (internal record 7),
// the agent factory over the suite's agent modules found through
// "defaultModulePath", and the switch's add, change, remove, list, enable
// and disable of agents with their checks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "eventlogtest.h"
#include "storedbytes.h"
#include "switchtest.h"
#include "zrconfig.h"
#include "zrfilelog.h"
#include "zrlogdest.h"
#include "zrmemfile.h"
#include "zrrepldir.h"
#include "zrroot.h"

namespace {

// An empty record gives an empty vector and Get is not called, so a null data pointer never
// reaches it. The bytes are a copy, so they can be compared after the MemFile changes or goes
// away.
Bytes Image(MemFile& file, uint32_t length) {
  Bytes bytes(length);
  if (length != 0) file.Get(bytes.data(), 0, static_cast<int32_t>(length));
  return bytes;
}

// The counts travel through environment variables, which belong to the whole process, and an unset
// one reads as 0. A count may carry over from an earlier test, so the tests read it first and
// check the difference instead of a fixed value.
int Counter(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : 0;
}

// Makes the inherited logical name settable. The fixture names its base "sales", the name the
// replica tests compare base names with.
class NamedBase : public StandInBase {
 public:
  explicit NamedBase(ZrAdmin* admin) : StandInBase(admin) {}
  void SetLogicalName(const char* name) { logicalName_ = name; }
};

// The id and log number are left alone here. AddReplicationAgent writes its results back into the
// descriptor passed to it, such as the id and the flag 0x10000, so the tests keep each descriptor
// in a variable and read it afterwards.
ZrReplicatorDesc Agent(const char* agentName, const char* server, const char* baseName, uint32_t flags = 0) {
  ZrReplicatorDesc descriptor(1);
  descriptor.SetAgentName(agentName);
  descriptor.SetServerName(server);
  descriptor.SetBaseName(baseName);
  descriptor.SetFlags(flags);
  return descriptor;
}

// A switch over a data file of a format with the agent directory, under a
// process root of the test's own whose modules come from the suite's
// module folder.
class AgentConfiguration : public ::testing::Test {
 protected:
  void SetUp() override {
    previousTypeMgr_ = DefaultTypeMgr(EventLogTypeMgr());
    previousConfig_ = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    config_.reset(new ZrConfig);
    config_->Set("defaultModulePath", ZrString(ZR_TEST_MODULE_DIR));
    DefaultConfig(config_.get());
    previousRoot_ = ZrBase::ZARN();
    root_.reset(new ZrRoot(nullptr));
    ZrBase::ZARN() = root_.get();
    admin.SetBase(&base);
    base.SetOpenMode(4);
    base.SetLogicalName("sales");
    base.SetPhysicalName(ZrString(dir.path().c_str()));
    Open(0);
  }
  void TearDown() override {
    replicatorSwitch.reset();
    ZrBase::ZARN() = previousRoot_;
    root_.reset();
    DefaultConfig(previousConfig_);
    if (previousTypeMgr_ != nullptr) DefaultTypeMgr(previousTypeMgr_);
  }
  // Opens the switch on the data file (made at the first opening) with the
  // record ids and flags of the root block before.
  void Open(uint16_t flags) {
    replicatorSwitch.reset(new ZrReplicatorSwitch(&admin));
    auto* block = new TestRootBlock(dir.path());
    block->flags = flags;
    if (root != nullptr)
      for (int type = 0; type < 10; ++type) block->ids[type] = ids[type];
    const bool create = root == nullptr;
    root = block;
    ASSERT_EQ(0, replicatorSwitch->Open(block, nullptr, nullptr, create ? 1 : 0, 0));
  }
  void Reopen() {
    const uint16_t flags = root->flags;
    for (int type = 0; type < 10; ++type) ids[type] = root->ids[type];
    replicatorSwitch->ReleaseAgents();
    Open(flags);
  }
  Bytes Record7() {
    MemFile record;
    uint32_t length = 0;
    EXPECT_EQ(0, replicatorSwitch->ReadInternalRecord(&record, length, ZR_INTERNAL_AGENT_DIRECTORY));
    return Image(record, length);
  }
  ZrReplicatorDirectory* Directory() { return replicatorSwitch->GetDirectory(); }
  // The stored descriptors as "server flags", walked as the list walks
  // them: until the answer is -2002.
  std::vector<std::string> Listed() {
    std::vector<std::string> listed;
    uint32_t index = 0;
    ZrReplicatorDesc read(1);
    int result = 0;
    while ((result = replicatorSwitch->GetReplicationAgent(index, read)) == 0)
      listed.push_back(std::string(read.GetServerName().StrGet()) + " " + std::to_string(read.GetFlags()));
    EXPECT_EQ(-2002, result);
    return listed;
  }

  // Members are destroyed in reverse order, so the folder outlasts the switch, and admin must
  // stand before base, which takes its address.
  TempDir dir;
  RecordingAdmin admin;
  NamedBase base{&admin};
  std::unique_ptr<ZrReplicatorSwitch> replicatorSwitch;
  TestRootBlock* root = nullptr;  // the switch's
  // Holds the record ids between two openings; Reopen fills it and Open copies it into the new
  // block.
  uint32_t ids[10] = {};

 private:
  std::unique_ptr<ZrConfig> config_;
  ZrConfigLookup* previousConfig_ = nullptr;
  std::unique_ptr<ZrRoot> root_;
  ZrRoot* previousRoot_ = nullptr;
  ZrTypeMgr* previousTypeMgr_ = nullptr;
};

using AgentDirectory = FileLogTest;

}  // namespace

TEST_F(AgentDirectory, Record7HoldsTheCountersAndDescriptorsThenTheFill) {
  // Storing and loading an image work without a switch, so these tests pass null.
  ZrReplicatorDirectory directory(nullptr);
  MemFile stored;
  uint32_t length = 0;
  ASSERT_EQ(0, directory.StoreImage(stored, length));
  // The image starts with 14 header bytes, then three words: the version 1, the id counter and the
  // number of descriptors. That makes 26 bytes, and the remaining 486 up to 512 are filled with
  // 'I'.
  Bytes expected(14, 0);
  Word(expected, 1);
  Word(expected, 0);
  Word(expected, 0);
  expected.resize(512, 'I');
  EXPECT_EQ(expected, Image(stored, length));

  // One descriptor: id 3, flags 0x10000, log number 2, names, no parameters.
  Bytes one(14, 0);
  // After version, counter and count come the descriptor's id, flags and log number, its agent,
  // server and base names, and the parameter count.
  Word(one, 1);
  Word(one, 3);
  Word(one, 1);
  Word(one, 3);
  Word(one, 0x10000);
  Word(one, 2);
  Text(one, "replicatorAgent");
  Text(one, "host");
  Text(one, "sales");
  Word(one, 0);
  one.resize(512, 'I');
  MemFile record;
  record.SizeSet(static_cast<int32_t>(one.size()));
  record.Put(one.data(), 0, static_cast<int32_t>(one.size()));
  ASSERT_EQ(0, directory.LoadImage(record, static_cast<uint32_t>(one.size())));
  ASSERT_EQ(1, directory.GetCount());
  EXPECT_EQ(3u, directory.GetAgentIdCounter());
  ZrReplicatorDesc* loaded = nullptr;
  ASSERT_EQ(0, directory.GetDescriptor(0, loaded));
  EXPECT_EQ(0x10000u, loaded->GetFlags());
  EXPECT_STREQ("host", loaded->GetServerName().StrGet());
  // Storing what was loaded must give the same 512 bytes, which also covers the fields not checked
  // one by one above.
  MemFile again;
  ASSERT_EQ(0, directory.StoreImage(again, length));
  EXPECT_EQ(one, Image(again, length));
}

TEST_F(AgentDirectory, ABrokenRecordLeavesTheDirectoryEmpty) {
  // The version stands at offset 14, the id counter at 18 and the count at 22; the loop below
  // overwrites the first and last of these in place.
  Bytes good(14, 0);
  Word(good, 1);
  Word(good, 5);
  Word(good, 1);
  Word(good, 5);
  Word(good, 0);
  Word(good, 0);
  Text(good, "a");
  Text(good, "b");
  Text(good, "c");
  Word(good, 0);
  const struct {
    const char* name;
    // A cut at 20 ends in the middle of the id counter (bytes 18 to 21). A cut of three bytes from
    // the end leaves one byte of the closing parameter count.
    size_t cut;          // bytes kept of the good record
    uint32_t version;
    uint32_t count;
    int answer;
  } cases[] = {
      {"inside the header", 20, 1, 1, -7103},
      {"another version", good.size(), 2, 1, -2611},
      {"inside the descriptor", good.size() - 3, 1, 1, -7103},
      {"a count beyond the record", good.size(), 1, 0x40000000, -7103},
  };
  for (const auto& c : cases) {
    Bytes bytes(good.begin(), good.begin() + static_cast<long>(c.cut));
    // Writes the version low byte first and stops at the end of a shortened record. With the cut
    // at 20, the loop for the count at 22 writes nothing.
    for (int i = 0; i < 4 && 14 + i < static_cast<int>(bytes.size()); ++i)
      bytes[14 + i] = static_cast<unsigned char>(c.version >> (8 * i));
    for (int i = 0; i < 4 && 22 + i < static_cast<int>(bytes.size()); ++i)
      bytes[22 + i] = static_cast<unsigned char>(c.count >> (8 * i));
    MemFile record;
    record.SizeSet(static_cast<int32_t>(bytes.size()));
    record.Put(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
    ZrReplicatorDirectory directory(nullptr);
    EXPECT_EQ(c.answer, directory.LoadImage(record, static_cast<uint32_t>(bytes.size()))) << c.name;
    // A failed load must not leave part of its values behind: the header's counter 5 is readable
    // in three of the cases, yet the directory reports 0.
    EXPECT_EQ(0, directory.GetCount()) << c.name;
    EXPECT_EQ(0u, directory.GetAgentIdCounter()) << c.name;
  }
}

TEST_F(AgentConfiguration, ASecondBackupAgentIsRefusedAndRecord7StaysAsItWas) {
  ZrReplicatorDesc first = Agent("ktestbackup", "", "backup1");
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(first, 0));
  EXPECT_EQ(1u, first.GetAgentId());
  // Record 7 from its values on (the record header before them is the
  // data file's).
  const Bytes stored = Record7();
  ASSERT_EQ(512u, stored.size());
  // Dropping the 14 header bytes leaves 498, so offset 0 is now the version and offset 4 the low
  // byte of the id counter.
  const Bytes before(stored.begin() + 14, stored.end());
  ASSERT_EQ(498u, before.size());
  EXPECT_EQ('I', before.back());
  ZrReplicatorDesc second = Agent("ktestbackup", "", "backup2");
  EXPECT_EQ(-2652, replicatorSwitch->AddReplicationAgent(second, 0));
  // The refused add took an id (ids only grow); nothing else changed.
  Bytes expected = before;
  // The counter goes from 1 to 2, and only its low byte differs.
  expected[4] = 2;
  const Bytes after = Record7();
  EXPECT_EQ(expected, Bytes(after.begin() + 14, after.end()));
  // A fresh directory loads from the data file, so this checks the stored state and not the copy
  // the switch works with.
  ZrReplicatorDirectory reread(replicatorSwitch.get());
  ASSERT_EQ(0, reread.Load());
  ASSERT_EQ(1, reread.GetCount());
  ZrReplicatorDesc* kept = nullptr;
  ASSERT_EQ(0, reread.GetDescriptor(0, kept));
  EXPECT_TRUE(*kept == first);
}

TEST_F(AgentConfiguration, TheDatabasesOwnReplicaBecomesTheReconnectTarget) {
  ZrReplicatorDesc other = Agent("ktestrepl", "hostA", "elsewhere");
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(other, 0));
  ZrReplicatorDesc withQos = Agent("ktestrepl", "hostB", "sales", 0x2);
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(withQos, 0));
  ZrReplicatorDesc own = Agent("ktestrepl", "hostC", "sales");
  EXPECT_EQ(2682, replicatorSwitch->AddReplicationAgent(own, 0));
  EXPECT_EQ(0x10000u, own.GetFlags());
  // The same server and base names again: the replica exists.
  ZrReplicatorDesc twice = Agent("ktestrepl", "hostC", "sales", 0x2);
  EXPECT_EQ(-2652, replicatorSwitch->AddReplicationAgent(twice, 0));

  // The list walks the stored descriptors in order and ends with -2002.
  EXPECT_EQ((std::vector<std::string>{"hostA 0", "hostB 2", "hostC 65536"}), Listed());
  // By agent id.
  uint32_t index = 0xFFFFFFFFu;
  ZrReplicatorDesc byId(1);
  byId.SetAgentId(other.GetAgentId());
  ASSERT_EQ(0, replicatorSwitch->GetReplicationAgent(index, byId));
  EXPECT_EQ(1u, index);
  EXPECT_STREQ("hostA", byId.GetServerName().StrGet());

  // Removing the target answers 2682, removing another 0.
  const int notified = Counter("ZR_TEST_AGENTS_NOTIFIED");
  EXPECT_EQ(2682, replicatorSwitch->DelReplicationAgent(own.GetAgentId(), 0));
  EXPECT_EQ(notified + 1, Counter("ZR_TEST_AGENTS_NOTIFIED"));
  EXPECT_EQ(0, replicatorSwitch->DelReplicationAgent(other.GetAgentId(), 0));
  EXPECT_EQ(-2002, replicatorSwitch->DelReplicationAgent(99, 0));
  EXPECT_EQ(0u, replicatorSwitch->GetFlags() & ZrReplicatorSwitch::kAgentRemoved);
  EXPECT_EQ(0, replicatorSwitch->DelReplicationAgent(withQos.GetAgentId(), 0));
  EXPECT_NE(0u, replicatorSwitch->GetFlags() & ZrReplicatorSwitch::kAgentRemoved);
}

// A descriptor that claims the default reconnect target and is refused
// takes the target from nobody, in memory or in record 7.
TEST_F(AgentConfiguration, ARefusedClaimOfTheReconnectTargetLeavesTheTargetAsItWas) {
  ZrReplicatorDesc own = Agent("ktestrepl", "hostA", "sales");
  ASSERT_EQ(2682, replicatorSwitch->AddReplicationAgent(own, 0));
  ZrReplicatorDesc other = Agent("ktestrepl", "hostB", "other");
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(other, 0));
  const std::vector<std::string> before{"hostA 65536", "hostB 0"};
  ASSERT_EQ(before, Listed());
  // The replica of the second agent once more, claiming the target.
  ZrReplicatorDesc twice = Agent("ktestrepl", "hostB", "other", 0x10000);
  EXPECT_EQ(-2652, replicatorSwitch->AddReplicationAgent(twice, 0));
  EXPECT_EQ(before, Listed());
  // A change that is accepted writes record 7: the target is still there.
  ZrReplicatorDesc third = Agent("ktestrepl", "hostC", "third", 0x2);
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(third, 0));
  Reopen();
  EXPECT_EQ((std::vector<std::string>{"hostA 65536", "hostB 0", "hostC 2"}), Listed());
  // An accepted claim takes the target over.
  ZrReplicatorDesc claim = Agent("ktestrepl", "hostD", "fourth", 0x10000);
  EXPECT_EQ(2682, replicatorSwitch->AddReplicationAgent(claim, 0));
  EXPECT_EQ((std::vector<std::string>{"hostA 0", "hostB 0", "hostC 2", "hostD 65536"}), Listed());
}

TEST_F(AgentConfiguration, AfterDisablingEveryAgentIsOffAndNoneStartsAtTheNextOpen) {
  ZrReplicatorDesc first = Agent("ktestrepl", "hostA", "one");
  ZrReplicatorDesc second = Agent("ktestbackup", "", "backup");
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(first, 0));
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(second, 0));
  // Replication was not enabled yet, which has its own answer, -2651, as enabling twice has -2650.
  EXPECT_EQ(-2651, replicatorSwitch->DisableReplication());
  int opened = Counter("ZR_TEST_AGENTS_OPENED");
  ASSERT_EQ(0, replicatorSwitch->EnableReplication());
  EXPECT_EQ(opened + 2, Counter("ZR_TEST_AGENTS_OPENED"));
  EXPECT_NE(0, root->flags & ZR_RB_REPLICATION);
  EXPECT_EQ(-2650, replicatorSwitch->EnableReplication());
  // Replication running: types below 4 are refused.
  ZrReplicatorDesc late = Agent("ktestrepl", "hostB", "two");
  EXPECT_EQ(-2650, replicatorSwitch->AddReplicationAgent(late, 3));
  EXPECT_EQ(-2650, replicatorSwitch->DelReplicationAgent(first.GetAgentId(), 1));
  EXPECT_EQ(-2650, replicatorSwitch->DelReplicationAgent(first.GetAgentId(), 3));

  // Agents exist: only an exclusive opening switches off.
  base.SetOpenMode(2);
  EXPECT_EQ(-2993, replicatorSwitch->DisableReplication());
  base.SetOpenMode(4);
  ASSERT_EQ(0, replicatorSwitch->DisableReplication());
  // Disabling leaves the root block's replication flag set. What keeps the agents off is the
  // disabled flag in each stored descriptor, which is why the directory is checked after
  // reopening.
  EXPECT_NE(0, root->flags & ZR_RB_REPLICATION);
  // Read before reopening, so that an agent started by the opening itself would show as a
  // difference.
  opened = Counter("ZR_TEST_AGENTS_OPENED");
  Reopen();
  EXPECT_NE(0, root->flags & ZR_RB_REPLICATION);
  ASSERT_EQ(2, Directory()->GetCount());
  for (int index = 0; index < 2; ++index) {
    ZrReplicatorDesc* stored = nullptr;
    ASSERT_EQ(0, Directory()->GetDescriptor(index, stored));
    EXPECT_EQ(ZR_QOS_DISABLED, stored->GetFlags() & ZR_QOS_DISABLED);
  }
  EXPECT_EQ(0, Directory()->HasEnabledDescriptor());
  EXPECT_EQ(opened, Counter("ZR_TEST_AGENTS_OPENED"));
  EXPECT_EQ(0, replicatorSwitch->IsReplicationActive());
}

// An agent opened when replication is switched on gets mode 1; the same
// agent resumed when the database opens gets mode 0.
TEST_F(AgentConfiguration, AnAgentIsSwitchedOnWithMode1AndResumedAtOpenWithMode0) {
  ZrReplicatorDesc agent = Agent("ktestrepl", "hostA", "one");
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(agent, 0));
  int opened = Counter("ZR_TEST_AGENTS_OPENED");
  ASSERT_EQ(0, replicatorSwitch->EnableReplication());
  EXPECT_EQ(opened + 1, Counter("ZR_TEST_AGENTS_OPENED"));
  EXPECT_EQ(1, Counter("ZR_TEST_AGENTS_MODE"));
  opened = Counter("ZR_TEST_AGENTS_OPENED");
  Reopen();
  ASSERT_NE(0, root->flags & ZR_RB_REPLICATION);
  EXPECT_EQ(opened + 1, Counter("ZR_TEST_AGENTS_OPENED"));
  EXPECT_EQ(0, Counter("ZR_TEST_AGENTS_MODE"));
  EXPECT_NE(0, replicatorSwitch->IsReplicationActive());
  // An opening that keeps replication off ("PreventReplication") resumes
  // no agent; the next one does again.
  opened = Counter("ZR_TEST_AGENTS_OPENED");
  const uint16_t flags = root->flags;
  for (int type = 0; type < 10; ++type) ids[type] = root->ids[type];
  replicatorSwitch->ReleaseAgents();
  replicatorSwitch.reset(new ZrReplicatorSwitch(&admin));
  replicatorSwitch->SetResumeAgents(false);
  auto* block = new TestRootBlock(dir.path());
  block->flags = flags;
  for (int type = 0; type < 10; ++type) block->ids[type] = ids[type];
  root = block;
  ASSERT_EQ(0, replicatorSwitch->Open(block, nullptr, nullptr, 0, 0));
  EXPECT_EQ(opened, Counter("ZR_TEST_AGENTS_OPENED"));
  EXPECT_EQ(nullptr, replicatorSwitch->GetMultiplexer());
  Reopen();
  EXPECT_EQ(opened + 1, Counter("ZR_TEST_AGENTS_OPENED"));
}

TEST_F(AgentConfiguration, AnAgentAddedWithType4StartsAtOnce) {
  const int opened = Counter("ZR_TEST_AGENTS_OPENED");
  ZrReplicatorDesc agent = Agent("ktestrepl", "hostA", "one");
  // Type 4 needs no earlier EnableReplication: the add loads the agent, sets the root block flag
  // and makes replication active.
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(agent, 4));
  EXPECT_EQ(opened + 1, Counter("ZR_TEST_AGENTS_OPENED"));
  EXPECT_NE(0, replicatorSwitch->IsReplicationActive());
  EXPECT_NE(0, root->flags & ZR_RB_REPLICATION);
  // A loaded agent reports its state through the status of the list.
  ZrReplicatorStatus status(1);
  uint32_t index = 0;
  ASSERT_EQ(0, replicatorSwitch->GetReplicationAgent(index, status));
  // This bit marks an agent that is not loaded, so it must be clear here.
  EXPECT_EQ(0u, status.GetFlags() & 0x40000000u);
  const ZrRpMpxTable* entry = replicatorSwitch->GetMultiplexer()->GetEntry(0);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(agent.GetAgentId(), entry->descriptor->GetAgentId());
  // A loaded agent is changed and removed only with type 4 and above.
  agent.SetLogNumber(7);
  EXPECT_EQ(-2650, replicatorSwitch->ModReplicationAgent(agent, 3));
  EXPECT_EQ(0, replicatorSwitch->ModReplicationAgent(agent, 4));
  ZrReplicatorDesc* stored = nullptr;
  ASSERT_EQ(0, Directory()->GetDescriptor(0, stored));
  EXPECT_EQ(7, stored->GetLogNumber());
  const int disabled = Counter("ZR_TEST_AGENTS_DISABLED");
  // Removing a loaded agent disables it once before its descriptor leaves the directory.
  EXPECT_EQ(0, replicatorSwitch->DelReplicationAgent(agent.GetAgentId(), 4));
  EXPECT_EQ(disabled + 1, Counter("ZR_TEST_AGENTS_DISABLED"));
  EXPECT_EQ(0, Directory()->GetCount());
  EXPECT_EQ(-2002, replicatorSwitch->ModReplicationAgent(agent, 4));
}

// What a running agent's re-initialisation made of the descriptor is what
// the directory keeps: a synchronised agent's buffering and synchronise bits
// are gone from the stored descriptor, the entry and the caller's copy, so
// the next opening does not start it as buffering.
TEST_F(AgentConfiguration, AChangeOfARunningAgentStoresWhatItsReinitialisationMade) {
  ZrReplicatorDesc agent = Agent("ktestrepl", "hostA", "one", 0xD000000);
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(agent, 4));
  agent.SetFlags(0xD060000);
  ASSERT_EQ(0, replicatorSwitch->ModReplicationAgent(agent, 4));
  EXPECT_EQ(0xD000000u, agent.GetFlags());
  ZrReplicatorDesc* stored = nullptr;
  ASSERT_EQ(0, Directory()->GetDescriptor(0, stored));
  EXPECT_EQ(0xD000000u, stored->GetFlags());
  EXPECT_EQ(0xD000000u, replicatorSwitch->GetMultiplexer()->GetEntry(0)->descriptor->GetFlags());
  Reopen();
  ASSERT_EQ(0, Directory()->GetDescriptor(0, stored));
  EXPECT_EQ(0xD000000u, stored->GetFlags());
}

TEST_F(AgentConfiguration, AStatusOfAnAgentNotLoadedIsMarked) {
  ZrReplicatorDesc agent = Agent("ktestrepl", "hostA", "one");
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(agent, 0));
  ZrReplicatorStatus status(1);
  uint32_t index = 0;
  ASSERT_EQ(0, replicatorSwitch->GetReplicationAgent(index, status));
  // The whole flag word is compared: the descriptor was added with flags 0, so the mark is the one
  // bit set. The names still come from the stored descriptor.
  EXPECT_EQ(0x40000000u, status.GetFlags());
  EXPECT_STREQ("hostA", status.GetServerName().StrGet());
  // An unknown id through the names of the status: not among the entries.
  ZrReplicatorStatus unknown(1);
  unknown.SetAgentId(42);
  index = 0xFFFFFFFFu;
  EXPECT_EQ(-2002, replicatorSwitch->GetReplicationAgent(index, unknown));
}

TEST_F(AgentConfiguration, NamesOutsideTheModuleCodesLoadNothing) {
  // A relative path, an absolute path, a blank, an empty name and a name of 36 characters. The
  // factory refuses each by itself too, with a null agent and the error in result.
  for (const char* name : {"../x", "/tmp/zr95ktestrepl", "a b", "", "abcdefghijklmnopqrstuvwxyz0123456789"}) {
    ZrReplicatorDesc agent = Agent(name, "host", "one");
    EXPECT_EQ(-5002, replicatorSwitch->AddReplicationAgent(agent, 0)) << name;
    int result = 0;
    EXPECT_EQ(nullptr, ZrReplicatorAgentFactory::CreateAgent(ZrString(name), result)) << name;
    EXPECT_EQ(-5002, result) << name;
  }
  EXPECT_EQ(0, Directory()->GetCount());
  // The name is refused before an id is handed out, so the counter stays 0, unlike the refused
  // duplicate backup, which uses one up.
  EXPECT_EQ(0u, Directory()->GetAgentIdCounter());
  // A module code without a module: the loader's error, nothing stored.
  ZrReplicatorDesc missing = Agent("nosuchagent", "host", "one");
  EXPECT_EQ(-5002, replicatorSwitch->AddReplicationAgent(missing, 0));
  EXPECT_EQ(0, Directory()->GetCount());
}

TEST_F(AgentConfiguration, AStaleLogGoesOnlyWhenNoAgentHoldsItsId) {
  ZrFileLogMgr* logs = ZrBase::ZARN()->GetFileLogMgr();
  auto makeLog = [&](const char* name) {
    ZrLogDestination* destination = nullptr;
    const std::string path = dir.path() + "/" + name;
    ASSERT_EQ(0, mkdir(path.c_str(), 0700));
    ASSERT_LE(0, logs->GetFileLog(ZrString(path.c_str()), ZrString("key"), 0, ZR_LOG_CREATE, destination, 0, 0));
    logs->UngetFileLog(destination);
  };
  auto exists = [&](const char* name) {
    struct stat info;
    return stat((dir.path() + "/" + name).c_str(), &info) == 0;
  };
  ZrReplicatorDesc a = Agent("ktestrepl", "hostA", "one");
  ZrReplicatorDesc b = Agent("ktestrepl", "hostB", "two");
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(a, 0));
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(b, 0));
  ASSERT_EQ(0, replicatorSwitch->DelReplicationAgent(b.GetAgentId(), 0));
  // Id 2 left: its log is stale when id 3 is handed out.
  makeLog("replication_two_2");
  ASSERT_TRUE(exists("replication_two_2"));
  ZrReplicatorDesc c = Agent("ktestrepl", "hostC", "three");
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(c, 0));
  EXPECT_EQ(3u, c.GetAgentId());
  EXPECT_FALSE(exists("replication_two_2"));
  // Id 3 is configured: its log still holds what is to be sent.
  makeLog("replication_three_3");
  ZrReplicatorDesc d = Agent("ktestrepl", "hostD", "four");
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(d, 0));
  EXPECT_TRUE(exists("replication_three_3"));
  // Id 4 left while its log of two files is still held open (by directory,
  // with the database's physical name, as the agents hold theirs): the log
  // stays whole when id 5 is handed out.
  ASSERT_EQ(0, replicatorSwitch->DelReplicationAgent(d.GetAgentId(), 0));
  const std::string held = dir.path() + "/replication_four_4";
  ZrLogDestination* holder = nullptr;
  ASSERT_EQ(380, logs->GetFileLog(ZrString(held.c_str()), base.GetPhysicalName(), 0, ZR_LOG_CREATE, holder, 0, 0));
  ZrString closed, opened;
  uint32_t number = 0;
  ASSERT_EQ(380, holder->SwitchMedium(closed, opened, number));
  ZrReplicatorDesc e = Agent("ktestrepl", "hostE", "five");
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(e, 0));
  EXPECT_EQ(5u, e.GetAgentId());
  EXPECT_TRUE(exists("replication_four_4/f0000000.zrd"));
  EXPECT_TRUE(exists("replication_four_4/f0000001.zrd"));
  EXPECT_EQ(0, logs->UngetFileLog(holder));
}

// The stale log of an agent id is searched where the agents keep their
// logs, whatever form the database's physical name takes, and a log that
// an agent holds is found as held under the path the agent opened it by.
TEST_F(AgentConfiguration, StaleLogsBesideEveryFormOfThePhysicalName) {
  ZrFileLogMgr* logs = ZrBase::ZARN()->GetFileLogMgr();
  const std::string logDir = dir.path();
  std::ofstream(logDir + "/sales.zrb") << "data";
  auto exists = [&](const std::string& name) {
    struct stat info;
    return stat((logDir + "/" + name).c_str(), &info) == 0;
  };
  auto makeLog = [&](const std::string& name) {
    ZrLogDestination* destination = nullptr;
    ASSERT_EQ(0, mkdir((logDir + "/" + name).c_str(), 0700));
    ASSERT_LE(0, logs->GetFileLog(ZrString((logDir + "/" + name).c_str()), ZrString("key"), 0, ZR_LOG_CREATE,
                                  destination, 0, 0));
    logs->UngetFileLog(destination);
  };
  const std::string physicalNames[] = {logDir + "/", logDir + "/sales.zrb", logDir + "\\sales.zrb"};
  int serial = 0;
  for (const std::string& physical : physicalNames) {
    SCOPED_TRACE(physical);
    base.SetPhysicalName(ZrString(physical.c_str()));
    // A log that nobody holds goes when the id after its own is handed out.
    ZrReplicatorDesc left = Agent("ktestrepl", "host", ("a" + std::to_string(++serial)).c_str());
    ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(left, 0));
    ASSERT_EQ(0, replicatorSwitch->DelReplicationAgent(left.GetAgentId(), 0));
    const std::string stale = "replication_x_" + std::to_string(left.GetAgentId());
    makeLog(stale);
    ZrReplicatorDesc next = Agent("ktestrepl", "host", ("b" + std::to_string(serial)).c_str());
    ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(next, 0));
    EXPECT_FALSE(exists(stale));
    // A log still held (by its directory, with the physical name as key)
    // stays whole.
    ASSERT_EQ(0, replicatorSwitch->DelReplicationAgent(next.GetAgentId(), 0));
    const std::string heldName = "replication_x_" + std::to_string(next.GetAgentId());
    const std::string held = logDir + "/" + heldName;
    ZrLogDestination* holder = nullptr;
    ASSERT_EQ(380, logs->GetFileLog(ZrString(held.c_str()), base.GetPhysicalName(), 0, ZR_LOG_CREATE, holder, 0, 0));
    ZrReplicatorDesc after = Agent("ktestrepl", "host", ("c" + std::to_string(serial)).c_str());
    ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(after, 0));
    EXPECT_TRUE(exists(heldName + "/f0000000.zrd"));
    EXPECT_EQ(0, logs->UngetFileLog(holder));
    ASSERT_EQ(0, replicatorSwitch->DelReplicationAgent(after.GetAgentId(), 0));
  }
}

// The log directory of a physical name and the paths in it, at the root
// too, where cutting at the last separator leaves nothing and joining with
// "/" doubles it.
TEST(ReplicationLogPaths, DirectoryOfThePhysicalNameAndTheLogsInIt) {
  const struct {
    const char* physical;
    bool isDirectory;
    const char* directory;
  } directories[] = {
      {"/sales.zrb", false, "/"},
      {"/", true, "/"},
      {"\\sales.zrb", false, "/"},
      {"/data/sales.zrb", false, "/data"},
      {"/data\\sales.zrb", false, "/data"},
      {"/data", true, "/data"},
      {"/data/", true, "/data"},
      {"sales.zrb", false, "."},
  };
  for (const auto& c : directories)
    EXPECT_EQ(c.directory, ZrReplicationLogDirectory(c.physical, c.isDirectory)) << c.physical;
  const struct {
    const char* directory;
    const char* path;
  } paths[] = {{"/", "/replication_srv_3"}, {"/data", "/data/replication_srv_3"}, {".", "./replication_srv_3"}};
  for (const auto& c : paths) EXPECT_EQ(c.path, ZrReplicationLogPath(c.directory, "replication_srv_3")) << c.directory;
}

TEST_F(AgentConfiguration, StateChecks) {
  // A replica may not replicate again.
  ZrReplicatorDesc agent = Agent("ktestrepl", "hostA", "one");
  ASSERT_EQ(0, replicatorSwitch->AddReplicationAgent(agent, 0));
  // The cast below holds because SetUp installed a ZrConfig as the current configuration.
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  const ZrString path[] = {"databases", "sales", ""};
  static_cast<ZrConfig*>(config)->Set("isReplicaDb", 1, path);
  EXPECT_EQ(-2656, replicatorSwitch->EnableReplication());
  EXPECT_EQ(0, replicatorSwitch->IsReplicationActive());
  // Taken back so that the refusals below come from the running mode and not from this setting.
  static_cast<ZrConfig*>(config)->Set("isReplicaDb", 0, path);
  // A base running read-only with enabled agents.
  base.SetRunningMode(0x1);
  EXPECT_EQ(-2650, replicatorSwitch->CheckReplicaState(1));
  base.SetRunningMode(0x2);
  EXPECT_EQ(-2650, replicatorSwitch->CheckReplicaState(1));
  static_cast<ZrConfig*>(config)->Set("ignoreCorruptedRootBlock", 1, path);
  // The running mode is still 0x2; the setting alone turns the refusal into 0.
  EXPECT_EQ(0, replicatorSwitch->CheckReplicaState(1));
  // Not starting and not running: nothing to check.
  EXPECT_EQ(0, replicatorSwitch->CheckReplicaState(0));
}

// Each operation must answer -2038 on a switch opened without an agent directory, whatever its
// arguments. The agent named here is one that the other tests add successfully.
TEST_F(SwitchTest, WithoutADirectoryTheAgentOperationsAnswer2038) {
  OpenSwitch(false, 1296);
  ZrReplicatorDesc agent = Agent("ktestrepl", "host", "one");
  uint32_t index = 0;
  EXPECT_EQ(-2038, replicatorSwitch.AddReplicationAgent(agent, 0));
  EXPECT_EQ(-2038, replicatorSwitch.DelReplicationAgent(1, 0));
  EXPECT_EQ(-2038, replicatorSwitch.GetReplicationAgent(index, agent));
  EXPECT_EQ(-2038, replicatorSwitch.EnableReplication());
}
