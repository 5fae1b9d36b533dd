// Tests of the replicator switch: the numbered change stream the agents see
// (stamp, stores, commit, wrap-around), the store path without agents and
// outside a transaction, agent errors, the modification stamp, surrogate
// blocks (also across a killed process), the runtime record's bytes, the
// internal-record gates and a damaged record, the opening checks and the
// root-block setters while replicating.
#include <gtest/gtest.h>

#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bufresource.h"
#include "dbfixture.h"
#include "switchtest.h"
#include "zrbaseloc.h"
#include "zrerrcodes.h"
#include "zrbuf.h"
#include "zrerrdetail.h"
#include "zrrbaccess.h"
#include "zrrootblk.h"

namespace {

// The record file starts empty and is filled by the read, which also reports the length. A read
// that leaves the length at 0 gives an empty string, so callers who must tell a failure from an
// empty record pass a result pointer.
std::string RecordBytes(ZrReplicatorSwitch& replicatorSwitch, uint16_t type, int* result = nullptr) {
  MemFile record(0, 8);
  uint32_t length = 0;
  const int read = replicatorSwitch.ReadInternalRecord(&record, length, type);
  if (result != nullptr) *result = read;
  std::string bytes(length, '\0');
  // Skipped for an empty record, where there are no bytes to fetch.
  if (length != 0) record.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, static_cast<int32_t>(length));
  return bytes;
}

// The bytes of a literal, zeros included.
template <size_t N>
std::string Image(const char (&bytes)[N]) {
  // N counts the terminator the compiler adds, which is left out. Building the string from the
  // pointer alone would stop at the first zero: Image("\x01\x00") has to give two bytes.
  return std::string(bytes, N - 1);
}

}  // namespace

class ReplicatorSwitchTest : public SwitchTest {
 protected:
  // CurrentResource() of the recording switch answers null until this is set. Tests that put in a
  // resource of their own set this one back at the end.
  void SetUp() override {
    SwitchTest::SetUp();
    replicatorSwitch.resource = &resource;
  }
};

// One counter numbers all calls of a transaction. The start takes 1, the stamp caused by the first
// store 2, the two stores 3 and 4, and the end of the transaction 5 and 6.
TEST_F(ReplicatorSwitchTest, TheFirstStoreOfAnOpeningIsStampedAndNumbered) {
  OpenSwitch(true);
  ASSERT_EQ(1, replicatorSwitch.IsReplicating());
  const int result = Transaction([&] {
    EXPECT_EQ(0, Store(10));
    EXPECT_EQ(0, Store(11));
  });
  EXPECT_EQ(0, result);
  EXPECT_EQ((std::vector<std::string>{"Started 1 1", "SetModifyStamp 1 2", "StoreBuffer 1 3 10 0", "StoreBuffer 1 4 11 0",
                                      "StartCommitting 1 5", "Committed 1 6"}),
            calls);
  // The "eventlog" entry comes from the opening, so it stands before any store and appears in the
  // other tests' lists as well.
  EXPECT_EQ((std::vector<std::string>{"eventlog", "write 10", "write 11"}), admin.writes);
  // The next transaction of the opening sends no further stamp.
  calls.clear();
  // The tid goes up to 2 while the sid starts at 1 again. As no stamp takes a number, the store
  // has sid 2 here instead of 3.
  Transaction([&] { EXPECT_EQ(0, Store(12)); });
  EXPECT_EQ((std::vector<std::string>{"Started 2 1", "StoreBuffer 2 2 12 0", "StartCommitting 2 3", "Committed 2 4"}),
            calls);
  EXPECT_EQ(0, replicatorSwitch.GetTransactionDepth());
}

// A stamp belongs to the transaction that sent it. When that one is aborted, the switch must not
// count the stamp as done, or the agents would end up without it.
TEST_F(ReplicatorSwitchTest, AnAbortedFirstStampIsSetAgainByTheNextTransaction) {
  OpenSwitch(true);
  Callback()->Started(&resource);
  EXPECT_EQ(0, Store(1));
  Callback()->Aborted(&resource);
  // Drops the lines of the aborted transaction, so the list below holds those of tid 2 alone.
  calls.clear();
  Transaction([&] { EXPECT_EQ(0, Store(2)); });
  EXPECT_EQ((std::vector<std::string>{"Started 2 1", "SetModifyStamp 2 2", "StoreBuffer 2 3 2 0",
                                      "StartCommitting 2 4", "Committed 2 5"}),
            calls);
}

// An abort takes the next sequence number, or after the start of committing
// the one reserved there for the commit or the abort: the switch then moves
// one further, so that its position after an abort is never the one a
// commit leaves (a replica left with the transaction in doubt tells the two
// apart by where the next init starts).
TEST_F(ReplicatorSwitchTest, AnAbortLeavesAPositionNoCommitLeaves) {
  // In the first row the abort takes sid 4 and the switch stays there. In the second,
  // StartCommitting takes 4 and reserves 5, the abort uses 5, and the switch goes on to 6. The
  // commit at the end has the same calls before it and stands at 5.
  OpenSwitch(true);
  const struct {
    const char* what;
    bool startCommitting;
    std::vector<std::string> calls;
    uint32_t sid;
  } cases[] = {
      {"aborted in the middle", false, {"Started 1 1", "SetModifyStamp 1 2", "StoreBuffer 1 3 1 0", "Aborted 1 4"}, 4},
      {"aborted after its start of committing", true,
       {"Started 2 1", "SetModifyStamp 2 2", "StoreBuffer 2 3 2 0", "StartCommitting 2 4", "Aborted 2 5"}, 6},
  };
  // The rows depend on their order: the key and the tid both go up from row to row, and the
  // expected lines name them. Both rows contain a stamp because the transaction before did not
  // commit one.
  uint32_t key = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    Callback()->Started(&resource);
    EXPECT_EQ(0, Store(key++));
    if (c.startCommitting) { EXPECT_GE(Callback()->StartCommitting(&resource, 0), 0); }
    Callback()->Aborted(&resource);
    Callback()->Terminated(&resource);
    EXPECT_EQ(c.calls, calls);
    EXPECT_EQ(c.sid, replicatorSwitch.GetRBRuntime()->GetSid());
  }
  // A commit stands at its own sid.
  calls.clear();
  // The key has reached 3, and the stamp is sent once more after the two aborts, which is why the
  // commit comes at sid 5.
  Transaction([&] { EXPECT_EQ(0, Store(key)); });
  EXPECT_EQ("Committed 3 5", calls.back());
  EXPECT_EQ(5u, replicatorSwitch.GetRBRuntime()->GetSid());
}

// Both counters skip 0 when they overflow: after 0xFFFFFFFF the next tid is 1, and the next sid is
// 1 as well. In the tests without agents, tid 0 and sid 0 stand for a switch that has numbered
// nothing.
TEST_F(ReplicatorSwitchTest, NumbersWrapToOne) {
  OpenSwitch(true);
  replicatorSwitch.GetRBRuntime()->Set(0xFFFFFFFF, 0);
  Transaction([&] { EXPECT_EQ(0, Store(1)); });
  EXPECT_EQ("Started 1 1", calls.front());
  ZrRBRuntime runtime(nullptr);
  runtime.Set(5, 0xFFFFFFFF);
  EXPECT_EQ(1u, runtime.NextSequence());
}

TEST_F(ReplicatorSwitchTest, WithoutAgentsOnlyTheFirstStoreIsStamped) {
  OpenSwitch(false);
  // Emptied by hand, so that a value found after the transaction must come from the switch.
  root->modification = ZrDateTime::Null();
  Transaction([&] { EXPECT_EQ(0, Store(1)); });
  const ZrDateTime first = root->modification;
  EXPECT_NE(0, first.Compare(ZrDateTime::Null()));
  // The stamp goes to the root block without a tid or sid being used up; the counters move for
  // agents.
  EXPECT_EQ(0u, replicatorSwitch.GetRBRuntime()->GetTid());
  EXPECT_EQ(0u, replicatorSwitch.GetRBRuntime()->GetSid());
  // Emptied a second time: it stays null through the next store, which shows that the stamp is set
  // once for the opening and not per transaction.
  root->modification = ZrDateTime::Null();
  Transaction([&] { EXPECT_EQ(0, Store(2)); });
  EXPECT_EQ(0, root->modification.Compare(ZrDateTime::Null()));
  EXPECT_EQ(0u, replicatorSwitch.GetRBRuntime()->GetTid());
}

TEST_F(ReplicatorSwitchTest, AReplicatedStoreOutsideATransactionWritesNothing) {
  OpenSwitch(true);
  // Refused before the agent or the data file is reached, since a change outside a transaction has
  // no tid to go under. The one entry left in the writes is that of the opening.
  EXPECT_EQ(-2998, Store(1));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ((std::vector<std::string>{"eventlog"}), admin.writes);
}

TEST_F(ReplicatorSwitchTest, AnAgentErrorStopsTheStoreAndTheCommit) {
  OpenSwitch(true);
  // A standing answer, so both stores below meet it.
  agent->answers["StoreBuffer"] = -1234;
  ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails();
  // The details belong to the thread and may still hold entries from an earlier test, which would
  // spoil the count below.
  if (details != nullptr) details->Clear();
  const int result = Transaction([&] {
    EXPECT_EQ(-1234, Store(5));
    EXPECT_EQ(-1234, Store(5));
  });
  // The commit reports a code of its own and not the agent's -1234. The agent is asked before the
  // data file is written, so no "write 5" appears.
  EXPECT_EQ(-2665, result);
  EXPECT_EQ((std::vector<std::string>{"eventlog"}), admin.writes);
  if (details != nullptr) {
    ASSERT_EQ(1u, details->GetCount());  // one detail per reference
    EXPECT_EQ(-1234, details->Get(0)->code);
    EXPECT_EQ(5u, details->Get(0)->ref.id.low);
    details->Clear();
  }
}

TEST_F(ReplicatorSwitchTest, ChangedMeanwhileLeavesNoErrorDetail) {
  OpenSwitch(false);
  // This time the error comes from the write itself and not from an agent. The caller still gets
  // -2043, but no detail is recorded, unlike the -1234 of the test before.
  admin.writeAnswer = -2043;
  ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails();
  if (details != nullptr) details->Clear();
  Transaction([&] { EXPECT_EQ(-2043, Store(5)); });
  if (details != nullptr) {
    EXPECT_EQ(0u, details->GetCount());
  }
}

TEST_F(ReplicatorSwitchTest, DeletingAGoneObjectIsAWarning) {
  OpenSwitch(true);
  // Both sides say that the object is gone. The switch turns -2017 into the positive 2017, and the
  // agent's answer does not keep the delete from reaching the data file.
  admin.deleteAnswer = -2017;
  agent->answers["DeleteBuffer"] = -2017;
  Transaction([&] {
    ZrRef ref(ZrObjId(0, 8, 0), 1, ZrClassId());
    ZrBucket* bucket = nullptr;
    EXPECT_EQ(2017, replicatorSwitch.ReplicateDelete(&resource, ref, 1, nullptr, nullptr, 0, 0, bucket));
  });
  // Index 2, because the start and the stamp come first; the delete is a change like a store and
  // so takes sid 3.
  EXPECT_EQ("DeleteBuffer 1 3 8 1", calls[2]);
  EXPECT_EQ("delete 8", admin.writes.back());
}

// Either condition alone is enough to pass the agents by: a level count above 0, or the flag
// 0x10000. Such stores are written, but they use no sid and cause no stamp, so the start of
// committing has sid 2.
TEST_F(ReplicatorSwitchTest, NestedAndNonReplicableResourcesBypassTheAgents) {
  OpenSwitch(true);
  Transaction([&] {
    resource.SetLevelCount(1);
    EXPECT_EQ(0, Store(1));
    // Back to the outer level before the flag is set, so that the second store tests the flag by
    // itself.
    resource.SetLevelCount(0);
    resource.SetFlagBits(0x10000);
    EXPECT_EQ(0, Store(2));
    // Cleared while still inside the transaction, so that its end goes to the agent as usual.
    resource.ClearFlagBits(0x10000);
  });
  EXPECT_EQ((std::vector<std::string>{"Started 1 1", "StartCommitting 1 2", "Committed 1 3"}), calls);
  EXPECT_EQ((std::vector<std::string>{"eventlog", "write 1", "write 2"}), admin.writes);
}

// The data file's commit is on disk before the callbacks run exactly when
// the switch tells an agent of it: a replicated transaction with an agent
// behind the multiplexer.
TEST_F(ReplicatorSwitchTest, OnlyACommitGoingToAnAgentIsAnnounced) {
  OpenSwitch(true);
  EXPECT_TRUE(Callback()->AnnouncesCommit(&resource));
  // Switch, agent and resource stay the same as in the line before, so the changed answer is due
  // to this flag.
  resource.SetFlagBits(0x10000);
  EXPECT_FALSE(Callback()->AnnouncesCommit(&resource)) << "a resource that is not replicated";
  resource.ClearFlagBits(0x10000);
}

TEST_F(ReplicatorSwitchTest, WithoutAgentsNoCommitIsAnnounced) {
  // The resource is the same as in the test above and carries no flag; the missing agent alone
  // turns the answer to false.
  OpenSwitch(false);
  EXPECT_FALSE(Callback()->AnnouncesCommit(&resource));
}

// The stamp goes before the first change of any of these kinds, not just before a store: here
// IndexMember causes it and gets sid 3.
TEST_F(ReplicatorSwitchTest, IndexChangesAndInternalRecordsReachTheAgents) {
  OpenSwitch(true);
  Transaction([&] {
    ZrRef ref(ZrObjId(0, 3, 0), 1, ZrClassId());
    EXPECT_EQ(0, replicatorSwitch.IndexMember(ref, ZrString("byName"), nullptr, nullptr));
    EXPECT_EQ(0, replicatorSwitch.UnIndexMember(ref, ZrString("byName"), nullptr));
    MemFile image(20, 8);
    // The last argument sends the record to the agents, who see type 3 and length 20 under sid 5.
    EXPECT_EQ(0, replicatorSwitch.StoreInternalRecord(&image, 20, 3, 1));
    // Not meant for the agents while replicating.
    EXPECT_EQ(-2650, replicatorSwitch.StoreInternalRecord(&image, 20, 3, 0));
    // With this flag on the resource the same call is let through. It uses no sid: the agents see
    // nothing between 5 and the start of committing at 6.
    resource.SetFlagBits(0x80000000);
    EXPECT_EQ(0, replicatorSwitch.StoreInternalRecord(&image, 20, 3, 0));
    resource.ClearFlagBits(0x80000000);
  });
  EXPECT_EQ((std::vector<std::string>{"Started 1 1", "SetModifyStamp 1 2", "IndexMember 1 3 byName",
                                      "UnIndexMember 1 4 byName", "StoreInternalRecord 1 5 3 20",
                                      "StartCommitting 1 6", "Committed 1 7"}),
            calls);
  // The index changes go through the administration; the internal record does not, and shows
  // instead as a record id in the root block.
  EXPECT_EQ((std::vector<std::string>{"eventlog", "index byName", "unindex byName"}), admin.writes);
  EXPECT_NE(0u, replicatorSwitch.GetInternalRecordId(3));
}

TEST_F(ReplicatorSwitchTest, TheIndexListUpdateMarksTheResourceAndNeverFails) {
  OpenSwitch(true);
  // The agent's error is swallowed, as the call below returns 0 and the list still reaches the
  // administration.
  agent->answers["UpdateDBIdxDescList"] = -3;
  Transaction([&] { EXPECT_EQ(0, replicatorSwitch.UpdateDBIdxDescList(nullptr, 1)); });
  EXPECT_EQ("UpdateDBIdxDescList 1 3 1", calls[2]);
  EXPECT_EQ("list 1", admin.writes.back());
  // Whatever the update sets on the resource must be gone afterwards, since flag bits decide
  // whether later changes reach the agents.
  EXPECT_EQ(0u, resource.GetFlagWord());
}

// The stamp must keep rising even when the clock is behind the stored one. With a stored time an
// hour ahead, the new stamp is that time plus one second and not the current time.
TEST_F(ReplicatorSwitchTest, AStampIsASecondAfterAStampInTheFuture) {
  OpenSwitch(false);
  ZrDateTime ahead;
  ahead.AddSeconds(3600);
  root->modification = ahead;
  Transaction([&] { EXPECT_EQ(0, Store(1)); });
  ZrDateTime expected = ahead;
  expected.AddSeconds(1);
  EXPECT_EQ(0, root->modification.Compare(expected));
  EXPECT_GE(root->changes, 1);
}

TEST_F(ReplicatorSwitchTest, PreventTidSidModChangeStopsTheStamp) {
  OpenSwitch(false);
  EXPECT_EQ(-2099, ZrPreventTidSidModChange(nullptr, 1));  // no administration, no switch
  // The administration's method passes the request on to its own switch, where it sets and clears
  // the kStampWritten flag.
  ZrLocalAdmin other(nullptr, 0);
  EXPECT_EQ(0, other.PreventTidSidModChange(1));
  EXPECT_NE(0u, other.GetReplicatorSwitch()->GetFlags() & ZrReplicatorSwitch::kStampWritten);
  EXPECT_EQ(0, other.PreventTidSidModChange(0));
  EXPECT_EQ(0u, other.GetReplicatorSwitch()->GetFlags() & ZrReplicatorSwitch::kStampWritten);
  // With the flag set the switch takes the stamp for written already, so the first store below
  // leaves the root block's time null.
  replicatorSwitch.PreventTidSidModChange(1);
  Transaction([&] { EXPECT_EQ(0, Store(1)); });
  EXPECT_EQ(0, root->modification.Compare(ZrDateTime::Null()));
  // The same flag is read here: 1 while the stamp is held back, 0 once it is released again.
  EXPECT_EQ(1, replicatorSwitch.ConvertIndexes());  // the stored time is kept
  replicatorSwitch.PreventTidSidModChange(0);
  EXPECT_EQ(0, replicatorSwitch.ConvertIndexes());
}

TEST_F(ReplicatorSwitchTest, ModificationStampsAreSetOnlyByARestore) {
  OpenSwitch(false);
  ZrDateTime time;
  // The values are valid; the refusal is due to the running mode, and the same call succeeds once
  // the mode is set below.
  EXPECT_EQ(-2993, replicatorSwitch.SetModificationStamps(time, 7, 8));
  base.SetRunningMode(0x3001);
  EXPECT_EQ(0, replicatorSwitch.SetModificationStamps(time, 7, 8));
  uint32_t tid = 0;
  uint32_t sid = 0;
  ZrDateTime read;
  EXPECT_EQ(0, replicatorSwitch.GetModificationStamps(read, tid, sid));
  EXPECT_EQ(7u, tid);
  EXPECT_EQ(8u, sid);
  EXPECT_EQ(0, read.Compare(time));
  base.ResetRunningMode(0x3001);
}

TEST_F(ReplicatorSwitchTest, WithoutARuntimeRecordTheStampsAreZero) {
  // At this format the root block has no runtime record (InternalRecordGates has the bounds), so
  // there is no object to hold a tid and sid.
  OpenSwitch(false, 1296);
  EXPECT_EQ(nullptr, replicatorSwitch.GetRBRuntime());
  ZrDateTime time;
  // Both start at 9, so the zeros found afterwards were put there by the failing call. A caller
  // who ignores the error gets zeros and not leftovers.
  uint32_t tid = 9;
  uint32_t sid = 9;
  EXPECT_EQ(-2038, replicatorSwitch.GetModificationStamps(time, tid, sid));
  EXPECT_EQ(0u, tid + sid);
  EXPECT_EQ(0, time.Compare(ZrDateTime::Null()));
}

// ---- Surrogates

TEST_F(ReplicatorSwitchTest, SurrogateBlocks) {
  OpenSwitch(false);
  ZrObjId id;
  EXPECT_EQ(-2998, replicatorSwitch.FetchSurrogates(id, 0));
  ASSERT_EQ(0, replicatorSwitch.FetchSurrogates(id, 3));
  EXPECT_EQ(1u, id.low);
  EXPECT_EQ(101u, root->highest.low);  // 100 reserved
  EXPECT_EQ(97, replicatorSwitch.GetRemainingSurrogates());
  EXPECT_EQ(4u, replicatorSwitch.GetNextSurrogate().low);
  // 150 is more than the 97 left, so the mark has to move first.
  ASSERT_EQ(0, replicatorSwitch.FetchSurrogates(id, 150));
  EXPECT_EQ(4u, id.low);  // handed out below the new mark
  // The new mark is 4 + 150 = 154. The rest of the old reserve, 4 to 100, is used as part of the
  // block and not skipped, and nothing remains.
  EXPECT_EQ(154u, root->highest.low);  // 150 reserved
  EXPECT_EQ(0, replicatorSwitch.GetRemainingSurrogates());
  // A mark set by storage management moves the next surrogate too.
  ASSERT_EQ(0, replicatorSwitch.SetFirstUserSurr(ZrObjId(7, 500, 0)));
  // The reserve is dropped in favour of the new mark. The next number is 500, and the base 7 that
  // came with it is not taken over.
  EXPECT_EQ(500u, replicatorSwitch.GetNextSurrogate().low);
  EXPECT_EQ(0u, replicatorSwitch.GetNextSurrogate().base);
  // A failed write of the mark hands out nothing and keeps the reserve.
  ASSERT_EQ(0, replicatorSwitch.FetchSurrogates(id, 1));
  // The fetch before this took 500 and moved the mark to 600, leaving 99. The 200 wanted next need
  // a new mark, and writing it now fails.
  root->writeAnswer = -2612;
  EXPECT_EQ(-2612, replicatorSwitch.FetchSurrogates(id, 200));
  EXPECT_EQ(501u, replicatorSwitch.GetNextSurrogate().low);
  EXPECT_EQ(99, replicatorSwitch.GetRemainingSurrogates());
  // The mark in memory is put back as well. If it stayed raised, it would no longer agree with the
  // reserve of 501 to 599.
  EXPECT_EQ(600u, root->highest.low);
  root->writeAnswer = 0;
  // Without the access both setters refuse with -2040, the one that goes by way of the agents and
  // the one for the root block.
  resource.SetAccess(0, 1);
  EXPECT_EQ(-2040, replicatorSwitch.SetFirstUserSurr(ZrObjId(0, 600, 0)));
  EXPECT_EQ(-2040, replicatorSwitch.SetRootFirstUserSurr(ZrObjId(0, 600, 0)));
  resource.SetAccess(1, 1);
}

// Unlike a store, a fetch is allowed outside a transaction, though the agents must learn of the
// new mark. The mark is kept as pending and sent within the next transaction, after its start and
// stamp.
TEST_F(ReplicatorSwitchTest, AReplicatedMarkOutsideATransactionWaitsForTheNextStart) {
  OpenSwitch(true);
  ZrObjId id;
  ASSERT_EQ(0, replicatorSwitch.FetchSurrogates(id, 1));
  EXPECT_EQ(101u, replicatorSwitch.GetPendingFirstUserSurr().low);
  // An empty transaction is enough: the pending mark counts as a change and draws the stamp too.
  Transaction([&] {});
  EXPECT_EQ((std::vector<std::string>{"Started 1 1", "SetModifyStamp 1 2", "SetFirstUserSurr 1 3 101",
                                      "StartCommitting 1 4", "Committed 1 5"}),
            calls);
  // Cleared once sent, or every later start would repeat it.
  EXPECT_EQ(0u, replicatorSwitch.GetPendingFirstUserSurr().low);
}

// The child hands out numbers and dies without closing anything. The parent then opens the same
// directory and must get numbers the child did not use, which holds if the raised mark is on disk
// before the first number of a block is given out.
TEST_F(ReplicatorSwitchTest, NoSurrogateRepeatsAfterAKilledProcess) {
  int ids[2];
  ASSERT_EQ(0, pipe(ids));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ids[0]);
    // The child works with objects of its own, so the fixture's switch is still unopened when the
    // parent uses it.
    RecordingAdmin childAdmin;
    ZrReplicatorSwitch childSwitch(&childAdmin);
    auto* childRoot = new TestRootBlock(dir.path());
    // _exit skips the exit handlers and destructors inherited from the parent. The codes 2 to 5
    // name the step that failed and make the WIFSIGNALED check below fail.
    if (childSwitch.Open(childRoot, nullptr, nullptr, 1, 0) != 0) _exit(2);
    for (int fetched = 0; fetched < 1000;) {
      ZrObjId id;
      // Block sizes from 1 to 13, so that the blocks do not end evenly with the reserve: the first
      // ones have 1, 2, 4 and 8 numbers.
      const int16_t count = static_cast<int16_t>(1 + fetched % 13);
      if (childSwitch.FetchSurrogates(id, count) != 0) _exit(3);
      for (int16_t i = 0; i < count; ++i, ++fetched) {
        uint32_t low = id.low + static_cast<uint32_t>(i);
        // An unbuffered write: a number in the pipe can be read after the kill, while one in a
        // stdio buffer would be lost.
        if (write(ids[1], &low, sizeof low) != sizeof low) _exit(4);
      }
    }
    // SIGKILL cannot be caught, so neither destructors nor a close of the switch can bring the
    // disk up to date.
    kill(getpid(), SIGKILL);
    _exit(5);
  }
  // The parent's copy of the write end has to go first. While it is open, the read loop would wait
  // for an end of file that does not come.
  close(ids[1]);
  std::set<uint32_t> handedOut;
  uint32_t low = 0;
  while (read(ids[0], &low, sizeof low) == sizeof low) EXPECT_TRUE(handedOut.insert(low).second) << low;
  close(ids[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGKILL, WTERMSIG(status));
  // May be more than 1000, as the last block is handed out whole.
  ASSERT_GE(handedOut.size(), 1000u);

  auto* reopened = new TestRootBlock(dir.path());
  // Opens what the child created. The numbers go into the same set as the child's, so a failed
  // insert below means a repeat, either with the child or within this run.
  ASSERT_EQ(0, replicatorSwitch.Open(reopened, nullptr, nullptr, 0, 0));
  root = reopened;
  for (int fetched = 0; fetched < 1000;) {
    ZrObjId id;
    const int16_t count = static_cast<int16_t>(1 + fetched % 11);
    ASSERT_EQ(0, replicatorSwitch.FetchSurrogates(id, count));
    for (int16_t i = 0; i < count; ++i, ++fetched)
      EXPECT_TRUE(handedOut.insert(id.low + static_cast<uint32_t>(i)).second) << id.low + i;
  }
}

TEST(SurrogateRange, MergeJoinsOnlyABlockEndingAtTheStart) {
  ZrSurrogateRange range(ZrObjId(0, 100, 0), 10);
  // This block covers 50 to 89 and does not touch the range's start at 100. Nothing is merged, and
  // the block keeps its start to show that it was not taken.
  ZrObjId apart(0, 50, 0);
  EXPECT_EQ(0, range.Merge(apart, 40));
  EXPECT_EQ(100u, range.GetStart().low);
  EXPECT_EQ(50u, apart.low);
  // A count of 0 leaves the range as it was.
  ZrObjId zero(0, 60, 0);
  EXPECT_EQ(0, range.Merge(zero, 0));
  EXPECT_EQ(10, range.GetCount());
  // 60 + 40 is exactly 100, so the block joins in front: the start moves to 60 and the count to 10
  // + 40 = 50. The block's own start is set to 0, the sign that its numbers now belong to the
  // range.
  ZrObjId adjacent(0, 60, 0);
  EXPECT_EQ(0, range.Merge(adjacent, 40));
  EXPECT_EQ(60u, range.GetStart().low);
  EXPECT_EQ(50, range.GetCount());
  EXPECT_EQ(0u, adjacent.low);
}

// ---- The runtime record and the internal records

TEST_F(ReplicatorSwitchTest, TheRuntimeRecordIsWrittenInsideTheCommittingTransaction) {
  OpenSwitch(true);
  // Four different bytes in the tid, so that a wrong byte order would show. The transaction takes
  // the next one, 0x01020305.
  replicatorSwitch.GetRBRuntime()->Set(0x01020304, 0);
  Transaction([&] { EXPECT_EQ(0, Store(1)); });
  ASSERT_NE(0u, root->ids[ZR_INTERNAL_RUNTIME]);
  // Starts at 1, so that a 0 must come from the read.
  int result = 1;
  // The record holds sid 5 although StartCommitting itself had 4. It is written before the
  // committed event is sent, so the number of that event is put in ahead of time.
  const std::string bytes = RecordBytes(replicatorSwitch, ZR_INTERNAL_RUNTIME, &result);
  ASSERT_EQ(0, result);
  ASSERT_EQ(64u, bytes.size());
  // From offset 14 (the room of the record header): level 2, tid
  // 0x01020305, sid 5 (reserved for the committed event), commit stamp 0.
  const std::string expected = std::string("\x02\x00", 2) + "\x05\x03\x02\x01" +
                               std::string("\x05\x00\x00\x00", 4) + std::string(4, '\0') + std::string(36, 'J');
  // The fields take 14 bytes after the 14 of header room, and the 36 left to the size of 64 hold
  // the fill byte.
  EXPECT_EQ(expected, bytes.substr(14));
}

// The second transaction has no stamp, so its calls are numbered 1 to 4, and the record it leaves
// says tid 2 and sid 4.
TEST_F(ReplicatorSwitchTest, TheRuntimeRecordIsReadAtTheNextOpening) {
  OpenSwitch(true);
  Transaction([&] { EXPECT_EQ(0, Store(1)); });
  Transaction([&] { EXPECT_EQ(0, Store(2)); });
  // The new root block does not know where the record lies; the id is carried over by hand.
  const uint32_t ids6 = root->ids[ZR_INTERNAL_RUNTIME];
  ASSERT_EQ(0, replicatorSwitch.CloseRuntime());
  replicatorSwitch.ReleaseAgents();
  auto* reopened = new TestRootBlock(dir.path());
  reopened->ids[ZR_INTERNAL_RUNTIME] = ids6;
  ASSERT_EQ(0, replicatorSwitch.Open(reopened, nullptr, nullptr, 0, 0));
  root = reopened;
  EXPECT_EQ(2u, replicatorSwitch.GetRBRuntime()->GetTid());
  EXPECT_EQ(4u, replicatorSwitch.GetRBRuntime()->GetSid());
  // What was just read equals what is on disk, so there is nothing to write.
  EXPECT_EQ(0, replicatorSwitch.GetRBRuntime()->IsChanged());
  // The record read has level 2. A lower maximum is refused, since the record could then not be
  // kept at its level.
  EXPECT_EQ(-2601, replicatorSwitch.GetRBRuntime()->SetMaximum(1));
  EXPECT_EQ(0, replicatorSwitch.GetRBRuntime()->SetMaximum(2));
}

// The runtime record goes into the committing transaction: when that
// transaction is aborted after all, the record on disk stays as it was and
// the next commit writes it again; an abort before it was written leaves
// nothing to write.
TEST_F(ReplicatorSwitchTest, ARuntimeRecordWrittenInAnAbortedCommitIsWrittenByTheNextOne) {
  OpenSwitch(false);
  ZrRBRuntime* runtime = replicatorSwitch.GetRBRuntime();
  ASSERT_NE(runtime, nullptr);
  // The first commit writes the record, which gives the rest of the test an unchanged one to start
  // from.
  Transaction([] {});
  ASSERT_EQ(0, runtime->IsChanged());
  Callback()->Started(&resource);
  // Makes the record differ from the disk; the start of committing then writes it and resets the
  // mark.
  runtime->SetCommitStamp(5);
  ASSERT_GE(Callback()->StartCommitting(&resource, 0), 0);
  EXPECT_EQ(0, runtime->IsChanged());
  Callback()->Aborted(&resource);
  Callback()->Terminated(&resource);
  // The abort undoes the write on disk, so the mark has to come back. Without it the next commit
  // would take the record for stored, and the commit stamp 5 would be lost.
  EXPECT_EQ(1, runtime->IsChanged());
  EXPECT_GE(Transaction([] {}), 0);
  EXPECT_EQ(0, runtime->IsChanged());
  // No start of committing in this round: the record was not written, so the abort has nothing to
  // mark.
  Callback()->Started(&resource);
  Callback()->Aborted(&resource);
  Callback()->Terminated(&resource);
  EXPECT_EQ(0, runtime->IsChanged());
}

// Level 1 holds level, tid and sid, 10 bytes after the header room, so 24 in all; level 2 adds the
// commit stamp and needs 28. The third row claims level 2 with 24 bytes and is refused, and so is
// the last with 20.
TEST(RuntimeRecord, LoadsBothLevelsAndRefusesShortRecords) {
  const struct {
    std::string bytes;
    int result;
    uint16_t level;
    uint32_t tid;
    uint32_t sid;
    uint32_t stamp;
  } cases[] = {
      {std::string(14, '\0') + Image("\x01\x00\x07\x00\x00\x00\x08\x00\x00\x00"), 0, 1, 7, 8, 0},
      {std::string(14, '\0') + Image("\x02\x00\x07\x00\x00\x00\x08\x00\x00\x00\x09\x00\x00\x00"), 0, 2, 7, 8, 9},
      {std::string(14, '\0') + Image("\x02\x00\x07\x00\x00\x00\x08\x00\x00\x00"), -2611, 2, 0, 0, 0},
      {std::string(20, '\0'), -2611, 2, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ZrRBRuntime runtime(nullptr);
    MemFile record(0, 8);
    // The file is given its size before the bytes are put into it.
    record.SizeSet(static_cast<int32_t>(c.bytes.size()));
    record.Put(reinterpret_cast<const unsigned char*>(c.bytes.data()), 0, static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(c.result, runtime.Load(record, static_cast<uint32_t>(c.bytes.size()), 1)) << c.bytes.size();
    // For refused records just the code is compared; the other columns of those rows are not
    // checked.
    if (c.result == 0) {
      EXPECT_EQ(c.level, runtime.GetLevel());
      EXPECT_EQ(c.tid, runtime.GetTid());
      EXPECT_EQ(c.sid, runtime.GetSid());
      EXPECT_EQ(c.stamp, runtime.GetCommitStamp());
    }
  }
}

// A replica's position from before its aborts goes into the record's fill
// after the commit stamp, tied to the record's own tid and sid: it is read
// back while they match; a record moved on since, or one whose fill is
// untouched, claims none, and a new position drops it from the image.
TEST(RuntimeRecord, KeepsThePositionFromBeforeTheAbortsWhileItsOwnPositionStands) {
  ZrRBRuntime runtime(nullptr);
  // The own position is 7 and 9, the earlier one 6 and 3. The image below holds both and repeats 7
  // and 9 behind the 6 and 3, which is what ties the entry to this record.
  runtime.Set(7, 9);
  runtime.SetBeforeAborts(6, 3);
  MemFile& image = runtime.Store(1);
  ASSERT_EQ(image.GetSize(), 64);
  unsigned char bytes[64];
  ASSERT_EQ(image.Get(bytes, 0, 64), 64);
  const std::string stored(reinterpret_cast<const char*>(bytes), 64);
  EXPECT_EQ(stored.substr(14),
            Image("\x02\x00\x07\x00\x00\x00\x09\x00\x00\x00\x00\x00\x00\x00"
                  "\x01\x00\x06\x00\x00\x00\x03\x00\x00\x00\x07\x00\x00\x00\x09\x00\x00\x00") +
                std::string(18, 'J'));
  // The entry lies from offset 28 to 45. The second row changes byte 16, the low byte of the
  // record's tid, from 7 to 8, so the repeated 7 no longer fits. The last row ends at byte 40, in
  // the middle of the entry. The record itself loads in each row; merely the claim is missing.
  const struct {
    const char* what;
    std::string bytes;
    int claims;
  } cases[] = {
      {"as stored", stored, 1},
      {"moved on by another writer", stored.substr(0, 16) + Image("\x08") + stored.substr(17), 0},
      {"fill untouched", stored.substr(0, 28) + std::string(36, 'J'), 0},
      {"no room for it", stored.substr(0, 40), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZrRBRuntime loaded(nullptr);
    MemFile record(0, 8);
    record.SizeSet(static_cast<int32_t>(c.bytes.size()));
    record.Put(reinterpret_cast<const unsigned char*>(c.bytes.data()), 0, static_cast<int32_t>(c.bytes.size()));
    ASSERT_EQ(0, loaded.Load(record, static_cast<uint32_t>(c.bytes.size()), 1));
    uint32_t tid = 0, sid = 0;
    EXPECT_EQ(c.claims, loaded.GetBeforeAborts(tid, sid));
    if (c.claims != 0) {
      EXPECT_EQ(6u, tid);
      EXPECT_EQ(3u, sid);
    }
  }
  // One sid further is enough: the 36 bytes from offset 28 are fill again, as the earlier position
  // belonged to 7 and 9.
  runtime.Set(7, 10);
  MemFile& moved = runtime.Store(1);
  ASSERT_EQ(moved.Get(bytes, 0, 64), 64);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 28, 36), std::string(36, 'J'));
}

// A record type has to pass two gates: the number of slots in the root block and the lowest format
// that knows the type. At format 1296 type 5 passes and type 6 does not.
TEST_F(ReplicatorSwitchTest, InternalRecordGates) {
  OpenSwitch(false, 1296);
  MemFile image(64, 8);
  EXPECT_EQ(-2038, replicatorSwitch.WriteInternalRecord(&image, 64, 6));
  EXPECT_EQ(0, replicatorSwitch.WriteInternalRecord(&image, 64, 5));
  uint32_t length = 0;
  EXPECT_EQ(-2038, replicatorSwitch.ReadInternalRecord(&image, length, 6));
  EXPECT_EQ(-2002, replicatorSwitch.ReadInternalRecord(&image, length, 10));
  // With room for 12 slots type 10 gets past the slot check, and the read refuses it with a
  // different code.
  root->slots = 12;
  EXPECT_EQ(-2601, replicatorSwitch.ReadInternalRecord(&image, length, 10));
  root->slots = 6;
  // Type 7 is known at this format, so the -2002 below comes from the six slots.
  root->format = 2325;
  EXPECT_EQ(-2002, replicatorSwitch.ReadInternalRecord(&image, length, 7));  // checked first
  EXPECT_EQ(-2002, replicatorSwitch.WriteInternalRecord(&image, 64, 7));
  EXPECT_EQ(-2038, replicatorSwitch.WriteInternalRecord(&image, 64, 10));
  // Running mode 0x800 lifts the format gate.
  root->slots = 12;
  base.SetRunningMode(0x800);
  EXPECT_EQ(0, replicatorSwitch.WriteInternalRecord(&image, 64, 10));
  base.ResetRunningMode(0x800);
  // An empty slot reads as nothing.
  EXPECT_EQ(0, replicatorSwitch.ReadInternalRecord(&image, length, 8));
  // An empty slot is not an error: callers must look at the length and not just at the result.
  EXPECT_EQ(0u, length);
  const struct {
    uint32_t format;
    uint16_t type;
    // The rows lie close to the bounds: type 1 is refused at format 8 and read at 9, type 4
    // refused at 1279 and type 5 read at 1280, type 8 refused at 2323 and type 9 read at 2324.
    // Type 0 has no lower bound. The slots are still 12 from above, so the format alone decides.
    bool readable;
  } reads[] = {{8, 1, false}, {9, 1, true},   {10, 2, false}, {11, 3, true},  {1279, 4, false},
               {1280, 5, true}, {2323, 8, false}, {2324, 9, true}, {0, 0, true}};
  for (const auto& r : reads) {
    root->format = r.format;
    EXPECT_EQ(r.readable ? 0 : -2038, replicatorSwitch.ReadInternalRecord(&image, length, r.type)) << r.format;
  }
}

TEST_F(ReplicatorSwitchTest, ADamagedInternalRecordIsReportedToItsListener) {
  OpenSwitch(false);
  MemFile image(64, 8);
  // A valid record is written first, and its id is then used to spoil the checksum of that very
  // block.
  ASSERT_EQ(0, replicatorSwitch.WriteInternalRecord(&image, 64, 2));
  const uint32_t id = root->ids[2];
  ASSERT_NE(0u, id);
  {
    // The lock is held for the change of the block and released at the closing brace, before the
    // switch reads the record.
    ZrAutoSync sync(root->GetDataFile()->GetMtObj());
    ASSERT_EQ(0, BlkInvalidateCrc(root->GetDataFile()->GetBlkh(), id, nullptr));
  }
  class Corruptions : public ZrEventListener {
   public:
    int Notify(const ZrEvent* event) override {
      heard.push_back(event->GetSeverity());
      family = event->GetFamily();
      return 0;
    }
    std::vector<int> heard;
    uint32_t family = 0;
  };
  ZrEventMessageDispatcher* dispatcher = new ZrEventMessageDispatcher;
  ZrEventMessageDispatcher* previous = ZrEventMessageDispatcher::SetDispatcher(dispatcher);
  auto* listener = new Corruptions;
  // The test's own link keeps the listener alive after the dispatcher is destroyed, as what it
  // heard is compared after that.
  listener->IncrementLinkCount();
  dispatcher->RegisterListener(1, 0x10006, listener);
  uint32_t length = 0;
  // The caller gets the storage layer's -336, while the event carries -2611 as its severity. The
  // comparison below also requires that there is a single event for the read.
  EXPECT_EQ(-336, replicatorSwitch.ReadInternalRecord(&image, length, 2));
  ZrEventMessageDispatcher::SetDispatcher(previous);
  dispatcher->CallDestructor(nullptr);
  EXPECT_EQ(std::vector<int>{-2611}, listener->heard);
  EXPECT_EQ(0x10006u, listener->family);
  if (listener->DecrementLinkCount() == 0) delete listener;
}

// ---- Opening

TEST_F(ReplicatorSwitchTest, TheKindOfDatabaseMustMatchTheOpen) {
  // A base that opens as a master dictionary, a dictionary or a database.
  class KindBase : public StandInBase {
   public:
    using StandInBase::StandInBase;
    unsigned short IsDictionary() override { return dictionary; }
    unsigned short IsMasterDict() override { return master; }
    unsigned short dictionary = 0;
    unsigned short master = 0;
  };
  KindBase kindBase(&admin);
  // Replaces the fixture's base for this test. It is put back at the end, since kindBase is a
  // local and the administration would keep a pointer to a dead object.
  admin.SetBase(&kindBase);
  // Flag 0x8 has to agree with the master answer, and 0x40 with a dictionary that is no master. A
  // 0x8 without a master gives -2801, a 0x40 without such a dictionary -2095, and a missing flag
  // -2816. In the row with 0x48 the 0x8 is judged first.
  const struct {
    uint16_t flags;
    unsigned short master;
    unsigned short dictionary;
    int result;
  } cases[] = {{0, 0, 0, 0},         {0x8, 0, 0, -2801},  {0x40, 0, 0, -2095},  {0x8, 1, 1, 0},
               {0, 1, 1, -2816},     {0x40, 1, 1, -2095}, {0x40, 0, 1, 0},      {0x48, 0, 1, -2801},
               {0, 0, 1, -2816}};
  {
    // Creates the database once, so that the rows below open something that exists.
    auto* created = new TestRootBlock(dir.path());
    ASSERT_EQ(0, replicatorSwitch.Open(created, nullptr, nullptr, 1, 0));
    replicatorSwitch.ReleaseAgents();
  }
  for (const auto& c : cases) {
    auto* opened = new TestRootBlock(dir.path());
    opened->flags = c.flags;
    kindBase.master = c.master;
    kindBase.dictionary = c.dictionary;
    EXPECT_EQ(c.result, replicatorSwitch.Open(opened, nullptr, nullptr, 0, 0))
        << c.flags << " " << c.master << c.dictionary;
    replicatorSwitch.ReleaseAgents();
  }
  admin.SetBase(&base);
}

TEST_F(ReplicatorSwitchTest, CancelledRunsRefuseTheOpen) {
  // Each cancelled run has its own flag and code, and certain running modes let the open through:
  // 0x200 for flag 0x8000, 0x40 for 0x2000, 0x4080 for 0x800 but not 0x4081. With 0x2004 the open
  // is refused too, but 0x2000 is taken off and 0x4 stays.
  const struct {
    uint16_t flags;
    unsigned short running;
    int result;
    uint16_t flagsAfter;
  } cases[] = {{0x2000, 0, -7008, 0x2000},    {0x2004, 0, -7007, 0x4},       {0x4000, 0, -7009, 0x4000},
               {0x8000, 0, -7010, 0x8000},    {0x8000, 0x200, 0, 0x8000},    {0x800, 0, -7050, 0x800},
               {0x800, 0x4080, 0, 0x800},     {0x800, 0x4081, -7050, 0x800}, {0x2000, 0x40, 0, 0x2000},
               {0x100, 0, 0, 0x100}};
  {
    auto* created = new TestRootBlock(dir.path());
    ASSERT_EQ(0, replicatorSwitch.Open(created, nullptr, nullptr, 1, 0));
    replicatorSwitch.ReleaseAgents();
  }
  for (const auto& c : cases) {
    auto* opened = new TestRootBlock(dir.path());
    opened->flags = c.flags;
    base.SetRunningMode(c.running);
    EXPECT_EQ(c.result, replicatorSwitch.Open(opened, nullptr, nullptr, 0, 0)) << std::hex << c.flags;
    EXPECT_EQ(c.flagsAfter, opened->flags) << std::hex << c.flags;
    // Flag 0x100 in the root block is what makes the opened switch replicate; it refuses nothing.
    EXPECT_EQ((c.flags & 0x100) != 0 ? 1 : 0, replicatorSwitch.GetReplicatingFlag());
    // The mode bits go again after each row, or they would lift the refusal of a later one.
    base.ResetRunningMode(c.running);
    replicatorSwitch.ReleaseAgents();
  }
}

TEST_F(ReplicatorSwitchTest, AProbeWithoutADataFileTurnsTheOpenIntoACreation) {
  auto* probe = new TestRootBlock(dir.path());
  // The probe's answer 333 stands for a data file that is not there. Together with running mode
  // 0x4 it makes the switch create, although the call asks for an open.
  probe->openAnswer = 333;
  auto* created = new TestRootBlock(dir.path());
  base.SetRunningMode(0x4);
  EXPECT_EQ(0, replicatorSwitch.Open(created, probe, nullptr, 0, 0));
  // The switch sets 0x10 itself. The reset at the end therefore takes off 0x14, the test's own 0x4
  // and this bit.
  EXPECT_NE(0, base.GetRunningMode() & 0x10);
  EXPECT_EQ(0, created->opens);  // created, not opened
  base.ResetRunningMode(0x14);
}

// These setters would change the root block past the agents, so while replicating each is refused
// with -2650. The calls after SetReplicating(0) show that the switch's state was the cause.
TEST_F(ReplicatorSwitchTest, RootBlockValuesAreRefusedWhileReplicating) {
  OpenSwitch(true);
  ZrDateTime time;
  ZrDictVersInfo info;
  EXPECT_EQ(-2650, replicatorSwitch.SetDBDictionary(ZrString("d"), ZrString("p"), time));
  EXPECT_EQ(-2650, replicatorSwitch.SetDictVersInfo(info));
  EXPECT_EQ(-2650, replicatorSwitch.SetParentBase(ZrString("p"), time));
  EXPECT_EQ(-2650, replicatorSwitch.SetFileSizeLimit(10));
  EXPECT_EQ(-2650, replicatorSwitch.SetVersions(1, 2, 3, nullptr, nullptr));
  replicatorSwitch.SetReplicating(0);
  EXPECT_EQ(0, replicatorSwitch.SetDictVersInfo(info));
  EXPECT_EQ(0, replicatorSwitch.SetFileSizeLimit(0));
  EXPECT_EQ(0, replicatorSwitch.SetVersions(1, 2, 3, nullptr, nullptr));
  // The counts are taken right before the calls and compared by difference, since the setters
  // above may have written as well.
  const int writes = root->writes;
  EXPECT_EQ(0, replicatorSwitch.SetRootBlockFlag(0x1000, 1));
  EXPECT_EQ(writes + 1, root->writes);
  const int changes = root->changes;
  // This flag is checked by the number of changes and the one before by the number of writes.
  EXPECT_EQ(0, replicatorSwitch.SetRootBlockFlag(0x8000, 1));
  EXPECT_EQ(changes + 1, root->changes);
  // The mask leaves out the lower flags. 0x1000 and 0x8000 together are 0x9000, so the second call
  // kept the bit of the first.
  EXPECT_EQ(0x9000, replicatorSwitch.GetRootBlockFlags() & 0xF000);
}

TEST_F(ReplicatorSwitchTest, StartCommittingNeedsABaseOpenForWriting) {
  OpenSwitch(false);
  // Open mode 1 makes the commit fail with -2040; the tests that write use mode 2, which is set
  // again at the end.
  base.SetOpenMode(1);
  Callback()->Started(&resource);
  EXPECT_EQ(-2040, Callback()->StartCommitting(&resource, 0));
  // A resource with this flag passes the same check, in the same transaction and with the base
  // still in mode 1.
  resource.SetFlagBits(0x80000000);
  EXPECT_EQ(0, Callback()->StartCommitting(&resource, 0));
  resource.ClearFlagBits(0x80000000);
  Callback()->Aborted(&resource);
  base.SetOpenMode(2);
}

// ---- The record checker

TEST(RecordChecker, ComparesObjectAndClass) {
  ZrRecordHeader header;
  header.low = 5;
  header.high = 0;
  header.classNumber = 9;
  unsigned char image[ZrRecordHeader::kSize + 4] = {};
  header.Store(image);
  const struct {
    uint32_t low;
    uint16_t classId;
    uint32_t length;
    int result;
  } cases[] = {{5, 9, sizeof image, 0},   {6, 9, sizeof image, -2018}, {5, 8, sizeof image, -2027},
               {5, 0, sizeof image, 0},   {5, 1, sizeof image, 0},     {5, 9, 11, -2025},
               {6, 8, sizeof image, -2018}};
  for (const auto& c : cases) {
    ZrADAMChecker checker(ZrObjId(0, c.low, 0), c.classId);
    EXPECT_EQ(c.result, checker.Check(image, c.length)) << c.low << " " << c.classId;
  }
}

// ---- The storage layer's root block behind the interface

TEST(RootBlockAccess, FlagsMarksAndSlotsReachTheRootBlock) {
  StandInBase base;
  ZrRootBlock* rootBlock = new ZrRootBlock(&base);
  ZrRootBlockAccess access(rootBlock, nullptr, nullptr, 2325);
  access.SetFlags(0x140);
  EXPECT_EQ(0x140, rootBlock->GetFlags());
  // The whole flag word is replaced and not added to: 0x100 is gone after this.
  access.SetFlags(0x40);
  EXPECT_EQ(0x40, rootBlock->GetFlags());
  EXPECT_EQ(1u, rootBlock->IsChanged());
  access.SetHighestSurr(ZrObjId(0, 700, 0));
  EXPECT_EQ(700u, access.GetHighestSurr().low);
  EXPECT_EQ(10, access.NumInternalRecord());
  access.SetInternalRecordId(6, 33);
  EXPECT_EQ(33u, rootBlock->GetInternalRecordId(6));
  EXPECT_EQ(nullptr, access.GetDataFile());
  // Neither a data file nor a location was given to the constructor, so the open has nothing to
  // work on and must fail with a code.
  EXPECT_EQ(-2998, access.Open(0, nullptr));  // no location
  ZrString first;
  ZrString second;
  EXPECT_EQ(-2999, access.GetReplicaNames(first, second));
}

// ---- Over the storage layer's root block

class SwitchOverRootBlock : public DatabaseDirectory {};

TEST_F(SwitchOverRootBlock, TheMarkIsOnDiskBeforeTheBlockIsUsed) {
  LocalBase base(dir_, "db", 2);
  RecordingAdmin admin;
  admin.SetBase(&base);
  ZrObjId first;
  {
    // The inner block ends this switch before the second one opens the same database, which then
    // knows just what is on disk.
    ZrReplicatorSwitch created(&admin);
    ASSERT_EQ(0, created.Open(nullptr, 1, ZrBaseLocation(), nullptr));
    // Takes 7 numbers, while the mark is raised by 100.
    ASSERT_EQ(0, created.FetchSurrogates(first, 7));
    // A database names its dictionary (a root record without one reads as a
    // dictionary's).
    ASSERT_EQ(0, created.SetDBDictionary(ZrString("dict"), ZrString(dir_.c_str()), ZrDateTime()));
    ASSERT_EQ(0, created.WriteRootBlock());
    EXPECT_EQ(0, created.Close());
  }
  ZrReplicatorSwitch reopened(&admin);
  ASSERT_EQ(0, reopened.Open(nullptr, 0, ZrBaseLocation(), nullptr));
  // The reopened reserve starts at the mark of the first block.
  EXPECT_EQ(first.low + 100, reopened.GetNextReserved().low);
  ZrObjId next;
  ASSERT_EQ(0, reopened.FetchSurrogates(next, 1));
  EXPECT_EQ(first.low + 100, next.low);
  // Internal records go into the data file under the format gates.
  MemFile image(64, 8);
  EXPECT_EQ(0, reopened.WriteInternalRecord(&image, 64, 6));
  uint32_t length = 0;
  // An empty file of its own, so the 64 bytes reported have to come from the database and not from
  // the image written above.
  MemFile read(0, 8);
  EXPECT_EQ(0, reopened.ReadInternalRecord(&read, length, 6));
  EXPECT_EQ(64u, length);
  EXPECT_EQ(0, reopened.Close());
}

TEST(DatabaseEventLogEntry, OnlyAnOpenWritableBaseTakesIt) {
  class StateBase : public StandInBase {
   public:
    using StandInBase::StandInBase;
    // Reaches the protected state directly, so that the base counts as open without a database
    // behind it.
    void SetState(ZrBaseState state) { state_ = state; }
  };
  class Texts : public ZrEventListener {
   public:
    int Notify(const ZrEvent* event) override {
      heard.push_back(std::string(event->GetMessageText()) + " " + std::to_string(event->GetFamily()));
      return 0;
    }
    std::vector<std::string> heard;
  };
  ZrEventMessageDispatcher* dispatcher = new ZrEventMessageDispatcher;
  ZrEventMessageDispatcher* previous = ZrEventMessageDispatcher::SetDispatcher(dispatcher);
  auto* texts = new Texts;
  texts->IncrementLinkCount();
  dispatcher->RegisterListener(0xF, 0x10011, texts);
  ZrLocalAdmin admin(nullptr, 0);
  StateBase base(&admin);
  EXPECT_EQ(-2008, GenerateDatabaseEventLogEntry(nullptr, ZrString("x"), 0));
  // This base exists but was not opened, and it gets the same answer as a null one. The open mode
  // is looked at after that, with -2032 for a base open in mode 1.
  EXPECT_EQ(-2008, GenerateDatabaseEventLogEntry(&base, ZrString("x"), 0));
  base.SetState(ZrBaseOpened);
  base.SetOpenMode(1);
  EXPECT_EQ(-2032, GenerateDatabaseEventLogEntry(&base, ZrString("x"), 0));
  base.SetOpenMode(2);
  EXPECT_EQ(0, GenerateDatabaseEventLogEntry(&base, ZrString("backup done"), 3));
  // Undone before the base is destroyed, since nothing was really opened that could be closed.
  base.SetState(ZrBaseUnconnected);
  ZrEventMessageDispatcher::SetDispatcher(previous);
  dispatcher->CallDestructor(nullptr);
  // 65553 is 0x10011, the family the listener is registered for. The single entry shows that the
  // three refused calls sent no event.
  EXPECT_EQ((std::vector<std::string>{"backup done 65553"}), texts->heard);
  if (texts->DecrementLinkCount() == 0) delete texts;
}

TEST_F(ReplicatorSwitchTest, TheAgentsSeeTheBufferCutToItsRecordLength) {
  OpenSwitch(true);
  BufResource bufResource(&base);
  // The switch must see the resource the buffer belongs to. It is set back at the end because
  // bufResource dies with the test.
  replicatorSwitch.resource = &bufResource;
  ZrObjId id(0, 10, 0);
  unsigned short exists = 1;
  ZrPersClassBuffer buffer(&bufResource, id, 0, 4, exists, FLAT);
  ASSERT_NE(nullptr, buffer.GetBIData());
  buffer.SetDataLen(16);  // header and 4 bytes; the image holds more room
  // The image is made longer than the record. An agent going by the image's size would take the
  // spare bytes for data, so the switch cuts it for the time of the call.
  ASSERT_EQ(0, buffer.GetBIData()->SizeSet(40));
  Callback()->Started(&bufResource);
  ZrRef ref(id, 1, ZrClassId());
  ZrBucket* bucket = nullptr;
  EXPECT_EQ(0, replicatorSwitch.ReplicateStore(&bufResource, &buffer, ref, nullptr, nullptr, 0, 0, bucket));
  Callback()->Aborted(&bufResource);
  // The record's length is prefix plus data. The agent notes both the length passed and the size
  // the image has during the call, and the two have to agree.
  const uint32_t length = buffer.GetBufInfo()->prefixLength + buffer.GetBufInfo()->dataLength;
  EXPECT_EQ("StoreBuffer 1 3 10 " + std::to_string(length) + " size " + std::to_string(length), calls[2]);
  EXPECT_EQ(40, buffer.GetBIData()->GetSize());  // restored after the call
  replicatorSwitch.resource = &resource;
}
