// ListReplica and ControlReplica: the list's stream form, the actions and
// their codes, the administration right, and the module entries that
// register and create the operations.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "recjob.h"
#include "replmgrtest.h"
#include "zrreplmgrops.h"

// Declared by hand with C linkage, which carries no parameter types: a signature that differs from
// the module's would still link, so both have to be changed together.
extern "C" int RegisterOperations(unsigned long operationCode, ZrServerAdminShell* shell);
extern "C" ZrShellOperation* CreateOperation(unsigned long operationCode);
extern "C" void GETZRRPAGTINFO(const char** toolchainName, int* toolchainVersion, const char** description,
                               const char** buildDate, const char** module);

namespace {

// Records the typed values of a stream as "<basic type> <value>" and reads
// them back in order.
class TypedJob : public RecordingJob {
 public:
  // The type code decides how the untyped pointer is read, and the length is ignored. A uint32_t
  // 42 sent as type 6 is kept as "6 42"; a code outside these three gives -2999, so a new field
  // type shows up as a failure.
  int PutData(const void* value, char type, uint32_t) override {
    switch (type) {
      case 6: return Put("6 " + std::to_string(*static_cast<const uint32_t*>(value)));
      case 7: return Put("7 " + std::to_string(*static_cast<const int32_t*>(value)));
      case 11: return Put("11 " + S(*static_cast<const ZrString*>(value)));
      default: return -2999;
    }
  }
  // Takes the front entry only if it carries the type asked for: "11 orders" read as type 11 gives
  // "orders". On another type the entry stays in the input, and the result is -2504, the same as
  // for input that has run out.
  int GetData(void* value, char type, uint32_t) override {
    if (input.empty()) return -2504;
    const std::string text = input.front();
    // The blank belongs to the prefix, so that type 1 would not match an entry of type 11. An
    // entry of just "11 " then gives the empty string.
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

 private:
  int Put(const std::string& text) {
    values.push_back(text);
    return 0;
  }
};

class OperationsTest : public ::testing::Test {
 protected:
  // The initialisers follow the declaration order below: the configuration exists before it is
  // published, and the server before the shells that refer to it.
  OperationsTest() : published_(&config_), primary_(server_, "primaryA"), admin_(server_, "admin") {
    server_.manager = &manager_;
  }

  TestConfig config_;
  PublishedConfig published_;
  TestPort port_;
  ServerState server_;
  ZrReplicaManagerImpl manager_;
  TestShell primary_;
  TestShell admin_;
};

TEST_F(OperationsTest, ListReplicaStreamsTheCountAndTwelveTypedFieldsPerRecord) {
  // A server without replicas streams the count 0 and nothing else.
  ZrListReplicaOperation empty;
  EXPECT_EQ(empty.Execute(&admin_, nullptr), 0);
  TypedJob none;
  // The second argument tells the direction: 1 writes the server's reply, 0 the client's request.
  EXPECT_EQ(empty.StreamW(none, 1), 0);
  EXPECT_EQ(none.values, std::vector<std::string>{"6 0"});

  auto init = InitOf("orders", 10, 42);
  ASSERT_EQ(manager_.InitReplica(init.get(), &primary_), 0);
  ZrReplicationCommittedOperation committed(11, 3);
  ZrReplica* replica = nullptr;
  primary_.GetReplica(replica);
  ASSERT_EQ(replica->AddOperation(&committed), 0);

  ZrListReplicaOperation list;
  EXPECT_EQ(list.OpCode(), 0x8400003Au);
  EXPECT_STREQ(list.OpName(), "ListReplica");
  EXPECT_EQ(list.Clone(0), nullptr);
  EXPECT_EQ(list.Execute(&admin_, nullptr), 0);
  TypedJob reply;
  ASSERT_EQ(list.StreamW(reply, 1), 0);
  // The first entry is the record count, followed by the twelve fields of the one record. "6 11"
  // and "6 3" are the tid and sid of the commit above, "6 42" is the agent identifier given to
  // InitOf, and "7 0" is the reserved field, the only signed one.
  const std::vector<std::string> expected{"6 1",      "6 1",         "11 orders", "11 <closed>", "11 <closed>",
                                          "6 0",      "6 0",         "6 11",      "6 3",         "11 online",
                                          "11 primaryA", "6 42",     "7 0"};
  EXPECT_EQ(reply.values, expected);
  // The client writes no arguments.
  TypedJob request;
  EXPECT_EQ(list.StreamW(request, 0), 0);
  EXPECT_TRUE(request.values.empty());

  // Reading clears the list first and keeps each record read.
  ZrListReplicaOperation client;
  // The extra record makes the clearing visible: without it the list would hold two records after
  // the read.
  client.GetList()->Append(new ZrReplicaInfo());
  TypedJob answer;
  answer.input.assign(expected.begin(), expected.end());
  ASSERT_EQ(client.StreamR(answer, 0), 0);
  ASSERT_EQ(client.GetList()->GetNum(), 1u);
  ZrReplicaInfo* info = nullptr;
  ASSERT_EQ(client.GetList()->Get(0, info), 0);
  EXPECT_EQ(info->identifier, 1u);
  EXPECT_EQ(S(info->databaseName), "orders");
  EXPECT_EQ(info->lastTid, 11u);
  EXPECT_EQ(info->lastSid, 3u);
  EXPECT_EQ(S(info->modeText), "online");
  EXPECT_EQ(S(info->primaryName), "primaryA");
  EXPECT_EQ(info->agentIdentifier, 42u);

  // A count beyond the records present ends at the first missing field and
  // keeps only whole records.
  TypedJob cut;
  cut.input.assign(expected.begin(), expected.end());
  // The count now promises three records while the fields suffice for one. The second record fails
  // at its identifier with -2504 and is not added, so the list holds one record.
  cut.input.front() = "6 3";
  EXPECT_EQ(client.StreamR(cut, 0), -2504);
  EXPECT_EQ(client.GetList()->GetNum(), 1u);
}

TEST_F(OperationsTest, ControlReplicaAnswersTheReplicaOrItsOwnCodes) {
  auto init = InitOf("orders");
  ASSERT_EQ(manager_.InitReplica(init.get(), &primary_), 0);
  struct Case {
    int32_t action;
    uint32_t id;
    int expected;
  };
  // Identifier 1 is the only replica, and 9 belongs to none. Actions outside 1 to 7 give -2999,
  // and valid actions on 9 give -7309.
  const Case cases[] = {
      {6, 1, -7307},  // progress before any versioning
      {7, 1, 0},      // the state: 1
      {8, 1, -2999},  {0, 1, -2999},  {-1, 1, -2999},
      {6, 9, -7309},  {7, 9, -7309},  {1, 9, -7309}, {2, 9, -7309}, {5, 9, -7309},
      {1, 1, -7300},  // no module configured for the replica
      {4, 1, -2993},  // replay while online
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.action) + " on " + std::to_string(c.id));
    ZrControlReplicaOperation control;
    control.action = c.action;
    control.id = c.id;
    // A value that no case expects, so the 1 checked for action 7 must have come from Execute.
    control.onlineVersioningState = 9;
    EXPECT_EQ(control.Execute(&admin_, nullptr), c.expected);
    if (c.action == 7 && c.id == 1) { EXPECT_EQ(control.onlineVersioningState, 1u); }
    if (c.action == 6 && c.id == 1) { EXPECT_EQ(control.onlineVersioningError, 0); }
  }
  // Action 1 failed without the port being asked to load a module.
  EXPECT_TRUE(port_.loaded.empty());

  // The parameters travel in the table's order with their basic types.
  ZrControlReplicaOperation control;
  EXPECT_EQ(control.OpCode(), 0x8400003Bu);
  EXPECT_STREQ(control.OpName(), "ControlReplica");
  EXPECT_EQ(control.Clone(0), nullptr);
  control.action = 7;
  control.id = 1;
  control.moduleName = ZrString("m");
  TypedJob request;
  ASSERT_EQ(control.StreamW(request, 0), 0);
  // The action travels signed and the identifier unsigned, followed by four strings. moduleName is
  // the second of them, and strings that were not set travel as empty ones, not left out.
  EXPECT_EQ(request.values, (std::vector<std::string>{"7 7", "6 1", "11 ", "11 m", "11 ", "11 "}));
  ZrControlReplicaOperation fresh;
  EXPECT_EQ(fresh.action, 0);
  EXPECT_EQ(fresh.onlineVersioningState, 1u);
  TypedJob reply;
  ASSERT_EQ(fresh.StreamW(reply, 1), 0);
  // The reply carries results only and repeats none of the arguments. Its third value is
  // onlineVersioningState, which starts at 1 and not at 0.
  EXPECT_EQ(reply.values, (std::vector<std::string>{"6 0", "6 0", "6 1", "7 0"}));
}

TEST_F(OperationsTest, OnlyTheAdministrationMayListOrControlReplicas) {
  auto init = InitOf("orders");
  ASSERT_EQ(manager_.InitReplica(init.get(), &primary_), 0);
  TestShell user(server_, "user");
  // The shell answers the question for the right with this code, and Execute has to pass it on
  // unchanged.
  user.right = -2310;
  ZrListReplicaOperation list;
  EXPECT_EQ(list.Execute(&user, nullptr), -2310);
  EXPECT_EQ(list.GetList()->GetNum(), 0u);
  for (int32_t action = 1; action <= 7; ++action) {
    ZrControlReplicaOperation control;
    control.action = action;
    control.id = 1;
    EXPECT_EQ(control.Execute(&user, nullptr), -2310);
  }
  // The right is checked before the manager is fetched, so a refused user does not even reach the
  // replica table.
  EXPECT_EQ(user.managerAsked, 0);
  ZrReplica* replica = nullptr;
  primary_.GetReplica(replica);
  EXPECT_EQ(static_cast<ZrReplicaImpl*>(static_cast<ZrReplicaInterface*>(replica))->GetMode(), zrreplica::kOnline);
  // The administrator is served.
  EXPECT_EQ(list.Execute(&admin_, nullptr), 0);
  EXPECT_EQ(list.GetList()->GetNum(), 1u);
}

TEST_F(OperationsTest, TheModuleRegistersBothOperationsOnlyForListReplica) {
  // The code of ControlReplica is refused and registers nothing; the call with the code of
  // ListReplica registers both.
  EXPECT_EQ(RegisterOperations(0x8400003B, &admin_), -2999);
  EXPECT_TRUE(server_.registered.empty());
  EXPECT_EQ(RegisterOperations(0x8400003A, &admin_), 0);
  EXPECT_EQ(server_.registered, (std::vector<unsigned long>{0x8400003A, 0x8400003B}));

  // The callbacks create and free operations in a slot, and run one on the
  // server without a slot.
  ZrShellOperation* slot = nullptr;
  TypedJob in;
  TypedJob out;
  // The slot decides what the callback does: an empty slot receives a new operation, a filled one
  // is freed and set to null, and without a slot the operation is read, executed and answered at
  // once.
  ZrShellOperationCallback create = admin_.callbacks[0x8400003A];
  ASSERT_EQ(create(0x8400003A, &admin_, nullptr, in, out, &slot), 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->OpCode(), 0x8400003Au);
  ASSERT_EQ(create(0x8400003A, &admin_, nullptr, in, out, &slot), 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(create(0x8400003A, &admin_, nullptr, in, out, nullptr), 0);
  // Only the third call wrote a reply, since creating and freeing leave the output alone. The
  // count is 0 because this test has no replica.
  EXPECT_EQ(out.values, std::vector<std::string>{"6 0"});
  TypedJob controlIn;
  // Action 8 on identifier 1, in the order of the request stream. No replica exists here, yet the
  // answer is -2999 and not -7309, so the action is judged before the identifier is looked up.
  controlIn.input = {"7 8", "6 1", "11 ", "11 ", "11 ", "11 "};
  TypedJob controlOut;
  EXPECT_EQ(admin_.callbacks[0x8400003B](0x8400003B, &admin_, nullptr, controlIn, controlOut, nullptr), -2999);

  // The caller owns what CreateOperation returns. A code other than the two gives null, as the one
  // just below ListReplica shows.
  std::unique_ptr<ZrShellOperation> listed(CreateOperation(0x8400003A));
  std::unique_ptr<ZrShellOperation> controlled(CreateOperation(0x8400003B));
  ASSERT_NE(listed, nullptr);
  ASSERT_NE(controlled, nullptr);
  EXPECT_STREQ(listed->OpName(), "ListReplica");
  EXPECT_STREQ(controlled->OpName(), "ControlReplica");
  EXPECT_EQ(CreateOperation(0x84000039), nullptr);

  const char* toolchain = nullptr;
  const char* description = nullptr;
  const char* module = nullptr;
  // Null may be passed for values the caller does not want, here the toolchain version and the
  // build date.
  GETZRRPAGTINFO(&toolchain, nullptr, &description, nullptr, &module);
  EXPECT_STREQ(description, "Korvex Replication Manager 9.5.23.262.0 ");
  EXPECT_STREQ(module, "zr95replmgr");
  EXPECT_NE(toolchain, nullptr);
}

}  // namespace
