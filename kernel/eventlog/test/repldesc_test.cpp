// Tests of the replication descriptions: defaults and copies, the scenario
// table, equality, the stored forms byte by byte, loading back (also from
// cut or lying data), and the replica record list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "eventlogtest.h"
#include "storedbytes.h"
#include "zrimage.h"
#include "zrmemfile.h"
#include "zrparset.h"
#include "zrrepldesc.h"

namespace {

// Builds descriptions with known contents, puts them through copying, comparing, storing and
// loading, and checks what comes back. One fixed descriptor serves as the reference: the equality
// test changes it one property at a time, the byte test spells out its stored form, and the cut
// test shortens that same form. Stores write at the memory file's position and loads read from it,
// so a test must seek back between the two. The scenario and record list tests stand apart and
// share no state with the others.
ZrParameterSet Parameters(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  ZrParameterSet set;
  for (const auto& pair : pairs) set.Append(pair.first, pair.second, 0);
  return set;
}

// The replica id 9 is deliberately not zero: copies must carry it, while equality and the stored
// form must leave it out. The local parameter set ends with this function, so the descriptor
// returned has to hold a set of its own.
ZrReplicatorDesc Fixed() {
  ZrReplicatorDesc desc(1);
  desc.SetAgentId(1);
  desc.SetFlags(0x5000000);
  desc.SetLogNumber(2);
  desc.SetAgentName("a");
  desc.SetServerName("s");
  desc.SetBaseName("b");
  desc.SetReplicaId(9);
  ZrParameterSet parameters = Parameters({{"k", "v"}});
  desc.SetParameters(&parameters);
  return desc;
}

using ReplDescTest = FileLogTest;

}  // namespace

TEST(ReplicationScenario, TheScenarioPartOfTheFlags) {
  const struct {
    // The rows agree with masking by 0x0FF0FFFF and then looking for an exact match. 0xF50F0000 is
    // cut to 0x5000000 and found; 0x5300000 passes the mask unchanged, matches no scenario and
    // gives 128000.
    uint32_t flags;
    int32_t scenario;
  } cases[] = {
      {0, 0},
      {0x100000, 0x100000},
      {0x10FFFF, 0x10FFFF},
      {0x5000000, 0x5000000},
      {0x5100000, 0x5100000},
      {0x5200000, 0x5200000},
      {0xD000000, 0xD000000},
      {0xD200000, 0xD200000},
      {0x5000001, 128000},                // QoS bit 0x1 is part of the scenario
      {0x5010000, 0x5000000},             // bits 16 to 19 are not
      {0xF50F0000, 0x5000000},            // nor are 28 to 31
      {0x5300000, 128000},
      {0x1, 128000},
  };
  for (const auto& c : cases) {
    // A new description for each row keeps the scenario of one row from showing up in the next,
    // which matters where 128000 is expected.
    ZrRestoreDesc desc(0);
    desc.SetReplicationScenario(c.flags);
    EXPECT_EQ(c.scenario, desc.GetReplicationScenario()) << std::hex << c.flags;
  }
}

TEST(ReplicationScenario, Names) {
  const struct {
    // The name is looked up by the whole value, so 0x5000001 is not taken for 0x5000000. 128000,
    // the answer for flags without a scenario, has no name of its own either.
    uint32_t value;
    const char* name;
  } cases[] = {
      {0, "StrictDataSafety"},
      {0x100000, "LazyDataSafety"},
      {0x10FFFF, "ReaderScalability"},
      {0x5000000, "HighAvailability"},
      {0x5100000, "DeferredAvailability"},
      {0x5200000, "ConfirmedDeferredAvailability"},
      {0xD000000, "BufferedHighAvailability"},
      {0xD200000, "BufferedConfirmedDeferredAvailability"},
      {0x5000001, "Unknown"},
      {128000, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.name, ZrReplicationScenarioName(c.value)) << c.value;
}

TEST(ReplicationDescriptions, DefaultsTypesAndCopies) {
  ZrRestoreDesc restore(3);
  EXPECT_EQ(3, restore.GetRevision());
  EXPECT_EQ(8, restore.GetType());
  EXPECT_TRUE(restore.GetName().IsEmpty());
  // The log number starts at -1, so that 0 stays distinguishable from a number that was never set.
  EXPECT_EQ(-1, restore.GetLogNumber());
  EXPECT_EQ(0, restore.GetReplicationScenario());
  EXPECT_EQ(nullptr, restore.GetParameters());

  ZrReplicatorDesc desc(2);
  EXPECT_EQ(4, desc.GetType());
  EXPECT_EQ(0u, desc.GetFlags());
  EXPECT_EQ(0u, desc.GetAgentId());
  EXPECT_EQ(0u, desc.GetReplicaId());
  EXPECT_TRUE(desc.GetAgentName().IsEmpty());
  EXPECT_EQ(6, ZrReplicatorStatus(1).GetType());

  // Copies own their parameter set.
  ZrReplicatorDesc fixed = Fixed();
  ZrReplicatorDesc copy(fixed);
  ASSERT_NE(nullptr, copy.GetParameters());
  // Different pointers are required because each description frees its own set; a shared one would
  // be freed twice.
  EXPECT_NE(fixed.GetParameters(), copy.GetParameters());
  EXPECT_TRUE(copy == fixed);
  // Checked on its own, since equality does not look at the replica id and would not notice its
  // loss.
  EXPECT_EQ(9u, copy.GetReplicaId());
  // Starts with revision 0, so the 1 read below can only have come from the assignment.
  ZrReplicatorDesc assigned(0);
  assigned = fixed;
  EXPECT_TRUE(assigned == fixed);
  EXPECT_EQ(1, assigned.GetRevision());
  EXPECT_NE(fixed.GetParameters(), assigned.GetParameters());

  // From a restore description: its name, number, scenario and parameters.
  restore.SetName("backup1");
  restore.SetLogNumber(12);
  restore.SetReplicationScenario(0x5100000);
  ZrParameterSet parameters = Parameters({{"p", "q"}});
  restore.SetParameters(&parameters);
  // The restore name becomes the base name and the scenario becomes the flags. The type is 4, not
  // the source's 8, and what a restore description lacks, agent id and server name, stays at its
  // default.
  ZrReplicatorDesc fromRestore(restore);
  EXPECT_STREQ("backup1", fromRestore.GetBaseName().StrGet());
  EXPECT_EQ(12, fromRestore.GetLogNumber());
  EXPECT_EQ(0x5100000u, fromRestore.GetFlags());
  EXPECT_EQ(4, fromRestore.GetType());
  EXPECT_EQ(0u, fromRestore.GetAgentId());
  EXPECT_TRUE(fromRestore.GetServerName().IsEmpty());
  ASSERT_NE(nullptr, fromRestore.GetParameters());
  EXPECT_EQ(1u, fromRestore.GetParameters()->GetNum());
}

TEST(ReplicationDescriptions, Equality) {
  const ZrReplicatorDesc fixed = Fixed();
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each one changes a
    // single property of a fresh descriptor.
    void (*change)(ZrReplicatorDesc&);
    bool equal;
  } cases[] = {
      {"same", [](ZrReplicatorDesc&) {}, true},
      {"replica id", [](ZrReplicatorDesc& d) { d.SetReplicaId(1); }, true},
      {"agent id", [](ZrReplicatorDesc& d) { d.SetAgentId(2); }, false},
      {"flags", [](ZrReplicatorDesc& d) { d.SetFlags(0x5000001); }, false},
      {"log number", [](ZrReplicatorDesc& d) { d.SetLogNumber(3); }, false},
      {"agent name", [](ZrReplicatorDesc& d) { d.SetAgentName("x"); }, false},
      {"server name", [](ZrReplicatorDesc& d) { d.SetServerName("x"); }, false},
      {"base name", [](ZrReplicatorDesc& d) { d.SetBaseName("x"); }, false},
      {"parameter value", [](ZrReplicatorDesc& d) {
         // This set ends with the lambda, before the comparison runs, so the test also relies on
         // the descriptor not keeping the caller's pointer.
         ZrParameterSet p = Parameters({{"k", "w"}});
         d.SetParameters(&p);
       }, false},
      {"no parameters", [](ZrReplicatorDesc& d) { d.SetParameters(nullptr); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrReplicatorDesc changed = Fixed();
    c.change(changed);
    EXPECT_EQ(c.equal, changed == fixed);
    // Compared from both sides, so that a check made for just one operand, such as a missing
    // parameter set, cannot pass unnoticed.
    EXPECT_EQ(c.equal, fixed == changed);
  }
  // A missing set equals an empty one.
  ZrReplicatorDesc none(0), empty(0);
  // One side has no set and the other a set of zero entries. The "no parameters" row above differs
  // for another reason: there the fixed side holds one pair.
  ZrParameterSet nothing;
  empty.SetParameters(&nothing);
  EXPECT_TRUE(none == empty);
  EXPECT_TRUE(empty == none);
  // Another type code is another description.
  ZrReplicatorStatus status(0);
  EXPECT_FALSE(status == none);
}

TEST_F(ReplDescTest, TheStoredFormOfADescriptorByteByByte) {
  ZrReplicatorDesc desc = Fixed();
  // The same fields in both byte orders. The native format is expected in the order used for
  // msbFirst false, so the expectation suits a little-endian host.
  for (bool msbFirst : {false, true}) {
    SCOPED_TRACE(msbFirst);
    MemFile data;
    ASSERT_EQ(0, desc.StoreToData(data, msbFirst ? kZrFormatMsbFirst : kZrFormatNative));
    Bytes expected;
    Word(expected, 1, msbFirst);          // agent id
    Word(expected, 0x5000000, msbFirst);  // flags
    Word(expected, 2, msbFirst);          // log number
    Text(expected, "a", msbFirst);
    Text(expected, "s", msbFirst);
    Text(expected, "b", msbFirst);
    Word(expected, 1, msbFirst);          // one parameter
    Text(expected, "k", msbFirst);
    Text(expected, "v", msbFirst);
    EXPECT_EQ(expected, Of(data));
    // The position must stand at the end after a store, so that whatever is stored next follows
    // directly behind.
    EXPECT_EQ(data.GetSize(), data.GetPosition());

    data.Seek(0, 0, nullptr);
    ZrReplicatorDesc loaded(0);
    // 5 differs from both the stored descriptor's 9 and the default 0, so overwriting or resetting
    // the id would show.
    loaded.SetReplicaId(5);
    ASSERT_EQ(0, loaded.LoadFromData(data, msbFirst ? kZrFormatMsbFirst : kZrFormatNative));
    EXPECT_TRUE(loaded == desc);
    EXPECT_EQ(5u, loaded.GetReplicaId());  // neither stored nor loaded
    EXPECT_EQ(data.GetSize(), data.GetPosition());
  }
}

TEST_F(ReplDescTest, StoredAndLoadedDescriptorsCompareEqual) {
  ZrReplicatorDesc desc(1);
  desc.SetAgentId(77);
  desc.SetFlags(0xD200000);
  desc.SetLogNumber(-1);
  desc.SetAgentName("replicatorAgent");
  desc.SetServerName("primary");
  desc.SetBaseName("replicaDb");
  desc.SetReplicaId(4);
  // The last parameter has an empty value and must still count: three are expected after loading.
  ZrParameterSet parameters = Parameters({{"reconnect", "10"}, {"target", "server2"}, {"empty", ""}});
  desc.SetParameters(&parameters);
  MemFile data;
  // Behind what is there already.
  int err = 0;
  // Puts four bytes in front. The store has to begin at the current position rather than at 0, and
  // the load below starts at offset 4 accordingly.
  data.Write(0xABCDEF01, err);
  ASSERT_EQ(0, desc.StoreToData(data, kZrFormatNative));
  data.Seek(4, 0, nullptr);
  ZrReplicatorDesc loaded(1);
  ASSERT_EQ(0, loaded.LoadFromData(data, kZrFormatNative));
  EXPECT_TRUE(loaded == desc);
  EXPECT_EQ(0u, loaded.GetReplicaId());
  ASSERT_NE(nullptr, loaded.GetParameters());
  EXPECT_EQ(3u, loaded.GetParameters()->GetNum());

  // Loaded over a description with parameters, a stored one without them
  // comes back without them.
  ZrReplicatorDesc bare(1);
  MemFile bareData;
  ASSERT_EQ(0, bare.StoreToData(bareData, kZrFormatNative));
  bareData.Seek(0, 0, nullptr);
  ASSERT_EQ(0, loaded.LoadFromData(bareData, kZrFormatNative));
  EXPECT_EQ(nullptr, loaded.GetParameters());
  EXPECT_TRUE(loaded == bare);
}

TEST_F(ReplDescTest, TheStoredFormOfARestoreDescription) {
  ZrRestoreDesc restore(1);
  restore.SetName("bk");
  restore.SetLogNumber(-1);
  restore.SetReplicationScenario(0x100000);
  MemFile data;
  ASSERT_EQ(0, restore.StoreToData(data, kZrFormatNative));
  Bytes expected;
  Word(expected, 0x100000);
  // The log number -1 as a 32-bit word in two's complement.
  Word(expected, 0xFFFFFFFF);
  Text(expected, "bk");
  // The parameter count is written as 0 even though the description has no set at all.
  Word(expected, 0);
  EXPECT_EQ(expected, Of(data));
  data.Seek(0, 0, nullptr);
  ZrRestoreDesc loaded(1);
  ASSERT_EQ(0, loaded.LoadFromData(data, kZrFormatNative));
  EXPECT_STREQ("bk", loaded.GetName().StrGet());
  EXPECT_EQ(-1, loaded.GetLogNumber());
  EXPECT_EQ(0x100000, loaded.GetReplicationScenario());
}

TEST_F(ReplDescTest, CutOrLyingDataIsRefused) {
  MemFile whole;
  ASSERT_EQ(0, Fixed().StoreToData(whole, kZrFormatNative));
  const Bytes bytes = Of(whole);
  // Every cut short of the whole form.
  for (size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    MemFile cut;
    cut.SizeSet(static_cast<int32_t>(length));
    if (length != 0) cut.Put(bytes.data(), 0, static_cast<int32_t>(length));
    ZrReplicatorDesc loaded(1);
    EXPECT_EQ(-7103, loaded.LoadFromData(cut, kZrFormatNative));
  }
  // A parameter count far beyond the bytes: refused before anything is
  // made for it.
  Bytes lying(bytes.begin(), bytes.end() - 12);  // without the pair
  lying[lying.size() - 4] = 0xFF;
  lying[lying.size() - 3] = 0xFF;
  lying[lying.size() - 2] = 0xFF;
  // With the least significant byte first the count now reads 0x7FFFFFFF. It is still positive as
  // a signed number, so a test for negative counts alone would let it through.
  lying[lying.size() - 1] = 0x7F;
  MemFile data;
  data.SizeSet(static_cast<int32_t>(lying.size()));
  data.Put(lying.data(), 0, static_cast<int32_t>(lying.size()));
  ZrReplicatorDesc loaded(1);
  EXPECT_EQ(-7103, loaded.LoadFromData(data, kZrFormatNative));
}

TEST(ReplicaInfoList, AppendGetAndClear) {
  ZrReplicaInfoList list;
  // Any pointer that is not null will do; it is never followed. It proves that a failed Get sets
  // the output to null instead of leaving it alone.
  ZrReplicaInfo* info = reinterpret_cast<ZrReplicaInfo*>(&list);
  EXPECT_EQ(-2005, list.Get(0, info));
  EXPECT_EQ(nullptr, info);
  for (uint32_t i = 0; i < 6; ++i) {
    auto* record = new ZrReplicaInfo;
    record->identifier = i + 1;
    record->modeText = "online";
    ASSERT_EQ(0, list.Append(record));
  }
  EXPECT_EQ(6u, list.GetNum());
  EXPECT_EQ(8u, list.GetCurMaxCount());  // grown by four
  ASSERT_EQ(0, list.Get(5, info));
  EXPECT_EQ(6u, info->identifier);
  // Index 6 lies within the capacity of 8 but behind the 6 records held: the limit is the count,
  // not the room allocated.
  EXPECT_EQ(-2005, list.Get(6, info));
  EXPECT_EQ(nullptr, info);
  EXPECT_EQ(0, list.Clear());
  EXPECT_EQ(0u, list.GetNum());
  EXPECT_EQ(-2005, list.Get(0, info));
  // A cleared list must accept records again.
  ASSERT_EQ(0, list.Append(new ZrReplicaInfo));  // freed with the list
}
