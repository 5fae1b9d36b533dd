// The replication administration against two real servers: a primary
// server whose agent replicates the node database to a replica server,
// and the administration of the replica server listing its replicas and
// reading, starting and ending their online versioning through
// ListReplica and ControlReplica.
#include <gtest/gtest.h>

#include "replicapair.h"
#include "zrreplicaadmin.h"

using namespace replicapair;

namespace {

// The replica server's replicas as the administration lists them, and
// the state and progress of the first.
std::string ListAndRead(const TempDir& dir, const std::string& port, const std::string& database) {
  return AsApplication(dir, "administration", [&] {
    ZrOnlineVersioningAdmin admin;
    std::string text = "connect=" + N(admin.Connect(ZrString(("127.0.0.1:_" + port).c_str())));
    ZrReplicaAdministration* replicas = admin.GetAdministration();
    if (replicas == nullptr) return text;
    ZrReplicaInfoList list;
    // (Each call before the text that reads its outputs.)
    int r = replicas->ListReplicas(list);
    text += " list=" + N(r) + ":" + N(list.GetNum());
    uint32_t id = 0;
    for (uint32_t i = 0; i < list.GetNum(); ++i) {
      ZrReplicaInfo* info = nullptr;
      if (list.Get(i, info) != 0 || info == nullptr) continue;
      id = info->identifier;
      text += std::string(" [") + (std::string(info->databaseName.StrGet()) == database ? "db" : "other") + " " +
              info->modeText.StrGet() + " " + info->logName.StrGet() + "]";
    }
    int state = 0, error = 0;
    r = replicas->GetState(id, state, error);
    text += " state=" + N(r) + ":" + N(state) + "," + N(error);
    unsigned long total = 0, remaining = 0;
    text += " progress=" + N(replicas->GetReplicaBufferSize(id, total, remaining, error));
    text += " unknown=" + N(replicas->GetState(id + 100, state, error));
    text += " off=" + N(admin.Disconnect());
    return text;
  });
}

}  // namespace

TEST(ReplicaServer, ListsItsReplicasAndReadsTheirVersioningStateThroughTheAdministration) {
  SKIP_NODE_DATABASE_UNDER_TSAN();
  TempDir primaryDir, replicaDir;
  ASSERT_EQ(PrepareNodes(primaryDir), "0");
  ASSERT_EQ(CopyNodes(primaryDir, replicaDir), 0);
  ServerChild replica(replicaDir, std::string(kReplicaServer) + kPlainServer);
  ASSERT_TRUE(replica.Ready()) << replica.Console();
  const std::string database = replicaDir / "db";
  // No replica yet: the count 0 and nothing else.
  EXPECT_EQ(ListAndRead(replicaDir, replica.port, database), "connect=0 list=0:0 state=-7309:0,0 progress=-7309 unknown=-7309 off=0");
  EXPECT_EQ(ConfigureReplication(primaryDir, "127.0.0.1:" + replica.port, database, kSynchronousScenario),
            "open=0 add=0 enable=0 close=0");
  ServerChild primary(primaryDir, kPlainServer);
  ASSERT_TRUE(primary.Ready()) << primary.Console();
  Holder holder(primaryDir, primary.port, "holder");
  ASSERT_TRUE(holder.Ready());
  // The replica the primary's open made: online, no versioning log; its
  // versioning has not started (state 1) and has no progress yet.
  EXPECT_EQ(ListAndRead(replicaDir, replica.port, database),
            "connect=0 list=0:1 [db online <closed>] state=0:1,0 progress=-7307 unknown=-7309 off=0")
      << replica.Console();
  EXPECT_EQ(holder.Release(), "open=0 close=0");
  EXPECT_EQ(primary.Stop(), 0);
  EXPECT_EQ(replica.Stop(), 0);
}
