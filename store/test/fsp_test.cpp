// Free-space management, checked on disk: areas split and listed, neighbours
// merged with their tail markers, the variable classes, the spare-node stack,
// growth, storage clusters, damaged nodes refused, and a seeded random run
// after which every block belongs to exactly one record or listed area.
#include <cerrno>
#include <filesystem>
#include <map>
#include <random>

#include "blkcheck.h"
#include "blktest.h"
#include "fspwalk.h"
#include "ownprocess.h"
#include "port/bksport.h"
#include "testconfig.h"
#include "vio.h"

namespace {

class Fsp : public BlockFile {
 protected:
  FspImage Image() {
    FlushHeader();
    return FspImage(Path());
  }
};

TEST_F(Fsp, NineBlockAreaServesFiveAndListsTheFourLeft) {
  Create();
  uint32_t nine = New(Blocks(9));
  New(Blocks(1));  // keeps the area from the end of the file
  ASSERT_EQ(Delete(nine), 0);
  EXPECT_EQ(blkh_->freeBlocks, 9u);
  uint32_t five = New(Blocks(5));
  EXPECT_EQ(five, nine);
  EXPECT_EQ(blkh_->freeBlocks, 4u);
  EXPECT_EQ(blkh_->freeAreas, 1u);
  Close();
  FspImage image(Path());
  uint32_t list4 = image.Word(512 + 240);  // root entry 4 of the store header
  EXPECT_EQ(list4, image.Root(4));
  ASSERT_NE(list4, 0u);
  EXPECT_EQ(image.Count(list4), 1u);
  EXPECT_EQ(image.Entry(list4, 0), nine + 5);
  rechead first = image.Head(nine + 5);
  EXPECT_EQ(first.kind, BLK_KIND_FREE);
  EXPECT_EQ(first.length, 4u * 64);
  EXPECT_EQ(first.tail, list4);
  rechead last = image.Head(nine + 8);
  EXPECT_EQ(last.kind, BLK_KIND_FREE_TAIL);
  EXPECT_EQ(last.tail, list4);
  EXPECT_EQ(image.Root(9), 0u);  // the emptied list's node went to the spare stack
  EXPECT_TRUE(image.WalkAll().problems.empty());
  // '_' behind the header of the free area's first block.
  EXPECT_EQ(image.Bytes()[image.At(nine + 5) + 14], '_');
  EXPECT_EQ(image.Bytes()[image.At(nine + 5) + 63], '_');
}

TEST_F(Fsp, FreeingTheLastRecordLowersTheHighestId) {
  Create();
  uint32_t a = New(Blocks(2));
  uint32_t b = New(Blocks(3));
  ASSERT_EQ(blkh_->highest, 5u);
  ASSERT_EQ(Delete(b), 0);
  EXPECT_EQ(blkh_->highest, 2u);
  EXPECT_EQ(blkh_->freeBlocks, 0u);
  EXPECT_EQ(blkh_->freeAreas, 0u);
  FspImage image = Image();
  for (int i = 0; i < BLK_ROOT_ENTRIES; ++i) EXPECT_EQ(image.Root(i), 0u) << i;  // no node was needed
  // The next record reuses the blocks at the end.
  EXPECT_EQ(New(Blocks(1)), 3u);
  (void)a;
}

TEST_F(Fsp, MergesWithBothNeighbours) {
  Create();
  uint32_t a = New(Blocks(2));
  uint32_t b = New(Blocks(3));
  uint32_t c = New(Blocks(2));
  New(Blocks(1));
  ASSERT_EQ(Delete(a), 0);
  ASSERT_EQ(Delete(c), 0);
  EXPECT_EQ(blkh_->freeAreas, 2u);
  ASSERT_EQ(Delete(b), 0);
  EXPECT_EQ(blkh_->freeAreas, 1u);
  EXPECT_EQ(blkh_->freeBlocks, 7u);
  FspImage image = Image();
  rechead head = image.Head(a);
  EXPECT_EQ(head.kind, BLK_KIND_FREE);
  EXPECT_EQ(head.length, 7u * 64);
  EXPECT_EQ(image.Head(a + 6).kind, BLK_KIND_FREE_TAIL);
  EXPECT_EQ(image.Head(b).kind, BLK_KIND_FREED_HEAD);  // the freed record's head inside the area
  auto walk = image.WalkAll();
  EXPECT_TRUE(walk.problems.empty());
  ASSERT_EQ(walk.areas.size(), 1u);
  EXPECT_EQ(walk.areas.begin()->first, a);
  EXPECT_EQ(walk.areas.begin()->second.first, 7u);
  // The whole area serves a record of 7 blocks again.
  EXPECT_EQ(New(Blocks(7)), a);
  EXPECT_EQ(blkh_->freeBlocks, 0u);
}

TEST_F(Fsp, PlainKindAndTheBehaviourFlagMergeLess) {
  struct Case { uint32_t version; uint32_t behaviour; size_t areas; } cases[] = {
      {3, 0, 2},                         // kind 103: b merges only with c behind it
      {7, BLK_BEHAVIOUR_NO_MERGE, 3},    // no merging at all
  };
  for (const Case& cs : cases) {
    BlkCreateParam param;
    param.version = cs.version;
    param.behaviour = cs.behaviour;
    Create(&param);
    uint32_t a = New(Blocks(2));
    uint32_t b = New(Blocks(3));
    uint32_t c = New(Blocks(2));
    New(Blocks(1));
    ASSERT_EQ(Delete(a), 0);
    ASSERT_EQ(Delete(c), 0);
    ASSERT_EQ(Delete(b), 0);
    FspImage image = Image();
    auto walk = image.WalkAll();
    EXPECT_TRUE(walk.problems.empty());
    EXPECT_EQ(walk.areas.size(), cs.areas) << cs.version;
    if (cs.version == 3) {
      EXPECT_NE(image.Head(a + 1).kind, BLK_KIND_FREE_TAIL) << "no tail marker in kind 103";
    }
    Close();
    std::filesystem::remove(Path());
  }
}

TEST_F(Fsp, TheSpareStackIsFilledTenNodesAtATime) {
  Create();
  uint32_t a = New(Blocks(1));
  New(Blocks(1));
  ASSERT_EQ(Delete(a), 0);  // the first listed area needs a node
  EXPECT_EQ(blkh_->highest, 2u + 10u * 8u);
  FspImage image = Image();
  EXPECT_EQ(image.Root(1), 3u);  // the first node of the batch serves the list
  std::vector<uint32_t> spare = image.Chain(image.Root(BLK_ROOT_SPARE));
  ASSERT_EQ(spare.size(), 9u);
  EXPECT_EQ(spare.front(), 11u);
  EXPECT_EQ(spare.back(), 3u + 9u * 8u);
  // The file grew by whole growth steps: 10 x 512 / 64 = 80 blocks.
  EXPECT_EQ(image.dataBlocks, 71u + 80u);
  // Taking the last entry releases the node onto the stack.
  EXPECT_EQ(New(Blocks(1)), a);
  image = Image();
  EXPECT_EQ(image.Root(1), 0u);
  EXPECT_EQ(image.Chain(image.Root(BLK_ROOT_SPARE)).size(), 10u);
}

TEST_F(Fsp, SeventyBlocksStartAtClassZeroSubListOne) {
  Create();
  std::map<uint32_t, uint32_t> areas;  // size -> id
  for (uint32_t size : {66u, 69u, 71u, 72u, 200u}) {
    areas[size] = New(Blocks(size));
    New(Blocks(1));
  }
  for (auto& [size, id] : areas) ASSERT_EQ(Delete(id), 0) << size;
  FspImage image = Image();
  uint32_t index = image.Root(BLK_ROOT_CLASSES);
  ASSERT_NE(index, 0u);
  EXPECT_EQ(image.Count(index), 4u);  // sub-lists 0, 1, 2 and 34 are in use
  EXPECT_NE(image.Entry(index, 0), 0u);
  EXPECT_NE(image.Entry(index, 1), 0u);
  EXPECT_EQ(image.Count(image.Entry(index, 1)), 2u);  // 69 and 71
  // 70 blocks: sub-list 1 holds the best fit (71); the remaining block goes to list 1.
  EXPECT_EQ(New(Blocks(70)), areas[71]);
  image = Image();
  EXPECT_EQ(image.Count(image.Entry(index, 1)), 1u);
  EXPECT_EQ(image.Pair(image.Entry(index, 1), 0).first, 69u);
  ASSERT_NE(image.Root(1), 0u);
  EXPECT_EQ(image.Entry(image.Root(1), 0), areas[71] + 70);
  EXPECT_TRUE(image.WalkAll().problems.empty());
  // 150 blocks: nothing in class 0 fits; the 200-block area of class 0's last
  // sub-lists is not reached, so the search goes on and takes it.
  EXPECT_EQ(New(Blocks(150)), areas[200]);
  image = Image();
  EXPECT_TRUE(image.WalkAll().problems.empty());
  EXPECT_EQ(image.freeBlocks, 66u + 69u + 72u + 1u + 50u);
}

TEST_F(Fsp, AnEmptyHeadNodeIsRepairedDuringAllocation) {
  Create();
  // 125 one-block areas need two nodes in list 1: the head holds 3, the next one 122.
  std::vector<uint32_t> ids;
  for (int i = 0; i < 250; ++i) ids.push_back(New(Blocks(1)));
  New(Blocks(1));
  for (size_t i = 0; i < ids.size(); i += 2) ASSERT_EQ(Delete(ids[i]), 0);
  FspImage image = Image();
  uint32_t head = image.Root(1);
  ASSERT_EQ(image.Count(head), 3u);
  uint32_t second = image.Next(head);
  ASSERT_EQ(image.Count(second), 122u);
  // Emptying the head node by merges: each listed area merges with its
  // freed neighbour and leaves list 1.
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t area = image.Entry(head, i);
    ASSERT_EQ(Delete(area + 1), 0) << area;
  }
  image = Image();
  ASSERT_EQ(image.Root(1), head);
  ASSERT_EQ(image.Count(head), 0u);
  // The next one-block allocation unlinks it: the root points to the next node
  // and the empty node goes to the spare stack.
  uint32_t taken = New(Blocks(1));
  image = Image();
  EXPECT_EQ(image.Root(1), second);
  EXPECT_EQ(image.Root(BLK_ROOT_SPARE), head);
  EXPECT_EQ(image.Count(second), 121u);
  EXPECT_EQ(taken, ids[0]);  // the smallest block id of the node
  EXPECT_TRUE(image.WalkAll().problems.empty());
}

// ---- Damaged lists and nodes.
class FspDamage : public Fsp {
 protected:

  // A file whose list 1 holds two one-block areas in one node.
  void Prepare() {
    Create();
    first_ = New(Blocks(1));
    New(Blocks(1));
    second_ = New(Blocks(1));
    New(Blocks(1));
    ASSERT_EQ(Delete(first_), 0);
    ASSERT_EQ(Delete(second_), 0);
    Close();
  }
  int Allocate(uint32_t blocks) {
    MemFile file;
    Put(file, Blocks(blocks));
    uint32_t id = 0;
    return BlkMfNew(blkh_, id, blocks * 64, &file, 0, nullptr);
  }
  uint32_t first_ = 0, second_ = 0;
};

TEST_F(FspDamage, ACycleOfEmptyNodesIsRefused) {
  Prepare();
  FspImage image(Path());
  uint32_t head = image.Root(1);
  uint32_t spare = image.Root(BLK_ROOT_SPARE);
  // Two empty nodes pointing at each other head list 1.
  image.SetNode(head, 0, spare);
  image.SetNode(spare, 0, head);
  image.Save();
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(Allocate(1), BLK_FSP_CYCLE);
}

TEST_F(FspDamage, NodesAreCheckedWithAndWithoutChecksums) {
  Prepare();
  FspImage image(Path());
  const std::string good = image.Bytes();
  uint32_t head = image.Root(1);
  struct Case { const char* what; uint32_t count; uint32_t next; bool reseal; int result; } cases[] = {
      {"count above capacity", 123, 0, true, BLK_FSP_BAD_NODE},
      {"next beyond the highest id", 2, 100000, true, BLK_FSP_BAD_NODE},
      {"checksum", 1, 0, false, BLK_FSP_NODE_CHECKSUM},
  };
  for (bool disabled : {false, true}) {
    TestConfig config;
    if (disabled) config.Set("debug", "disableBlkChecksums", "true");
    PublishedConfig published(&config);
    for (const Case& c : cases) {
      FspImage patched(Path());
      patched.Bytes() = good;
      patched.SetWord(patched.At(head) + patched.h + BLK_NODE_COUNT, c.count);
      patched.SetWord(patched.At(head) + patched.h + BLK_NODE_NEXT, c.next);
      if (c.reseal) patched.Reseal(head);
      patched.Save();
      ASSERT_EQ(Open(), 0);
      int expected = disabled && !c.reseal ? 0 : c.result;  // without checksums the sum is not read
      EXPECT_EQ(Allocate(1), expected) << c.what << " disabled " << disabled;
      Close();
    }
  }
}

TEST_F(FspDamage, ANodeThatIsNoNodeIsRefusedWithChecksums) {
  Prepare();
  FspImage image(Path());
  // List 1 names a user record as its head node.
  uint32_t record = first_ + 1;
  image.SetWord(512 + BLK_SH_ROOTS + 4, record);
  image.Save();
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(Allocate(1), BLK_FSP_BAD_NODE);
}

TEST_F(FspDamage, ASpareNodeWithEntriesIsRefused) {
  Prepare();
  FspImage image(Path());
  uint32_t spare = image.Root(BLK_ROOT_SPARE);
  image.SetNode(spare, 1, image.Next(spare));
  image.Save();
  ASSERT_EQ(Open(), 0);
  // A record freed into list 3, which has no node yet, pops the damaged spare.
  uint32_t a = New(Blocks(3));
  New(Blocks(2));
  EXPECT_EQ(BlkDelet(blkh_, a, nullptr, nullptr, nullptr), BLK_FSP_INCONSISTENT);

}

TEST_F(FspDamage, CheckFreeAreasVerifiesWhatTheListsHandOut) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("debug", "fspCheckFreeAreas", "1");
  PublishedConfig published(&config);
  Prepare();
  FspImage image(Path());
  // The listed area's header claims a user record.
  image.Bytes()[image.At(first_) + BLK_RH_KIND] = BLK_KIND_USER;
  image.Save();
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(Allocate(1), BLK_FSP_INCONSISTENT);
}

// ---- Growth.
TEST_F(Fsp, GrowthByStepsTheReportedEndAndAFullDisk) {
  Create();
  // 80 blocks need 9 more than the 71: one step of 10 x 512 / 64 = 80.
  New(Blocks(80));
  EXPECT_EQ(blkh_->dataBlocks, 151u);
  Close();
  EXPECT_EQ(std::filesystem::file_size(Path()), 512u + (8u + 151u) * 64u);
  // The file grows behind the store's back, through its physical file's
  // handle (other openers are kept out by the share modes): growth takes the
  // reported end.
  ASSERT_EQ(Open(), 0);
  int32_t high = 0;
  uint32_t grownSize = static_cast<uint32_t>(std::filesystem::file_size(Path())) + 100 * 64;
  ASSERT_EQ(vioXChsize(blkh_->tbh->parts[0]->handle, grownSize, &high), 0);
  EXPECT_EQ(blkh_->dataBlocks, 151u);
  New(Blocks(80));
  EXPECT_EQ(blkh_->dataBlocks, 251u);
  EXPECT_EQ(std::filesystem::file_size(Path()), 512u + (8u + 251u) * 64u);
  // A full disk: nothing is allocated.
  uint32_t highest = blkh_->highest;
  bksport::FailCall(bksport::Call::kReserve, 1, ENOSPC);
  New(Blocks(200), 0, BKS_DISK_FULL);
  bksport::ClearFaults();
  EXPECT_EQ(blkh_->highest, highest);
  EXPECT_EQ(BlkErr(blkh_), BKS_DISK_FULL);
}

// ---- Storage clusters.
TEST_F(Fsp, StorageClustersReserveRunsForTheRecordsThatFollow) {
  Create();
  New(Blocks(1));
  ASSERT_EQ(BlkBeginStorageCluster(blkh_, 10, nullptr), 0);
  EXPECT_EQ(BlkBeginStorageCluster(blkh_, 5, nullptr), BLK_CLUSTER_MISUSE);
  uint32_t a = New(Blocks(3));
  uint32_t outside = New(Blocks(2), BLK_KIND_CLASS_2);  // class 0x20 stays out of the cluster
  uint32_t b = New(Blocks(4));
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 5u);
  EXPECT_EQ(outside, 12u);
  New(Blocks(4), 0, BLK_CLUSTER_MISUSE);  // only 3 blocks are left
  EXPECT_EQ(BlkEndStorageCluster(blkh_, nullptr), BLK_CLUSTER_MISUSE);  // and they go back
  EXPECT_EQ(blkh_->freeBlocks, 3u);
  EXPECT_EQ(BlkEndStorageCluster(blkh_, nullptr), BLK_CLUSTER_MISUSE);  // none active
  ASSERT_EQ(BlkBeginStorageCluster(blkh_, 2, nullptr), 0);
  New(Blocks(2));
  EXPECT_EQ(BlkEndStorageCluster(blkh_, nullptr), 0);
  EXPECT_EQ(ReadBack(a), Blocks(3));
  EXPECT_TRUE(Image().WalkAll().problems.empty());
}

// A record of a storage cluster whose write fails gives its blocks back to
// the front of the cluster: the next record takes them, and the cluster
// ends with nothing left over and no block that belongs to nothing.
TEST_F(Fsp, AFailedWriteGivesItsBlocksBackToTheStorageCluster) {
  Create();
  New(Blocks(1));
  ASSERT_EQ(BlkBeginStorageCluster(blkh_, 5, nullptr), 0);
  const uint32_t front = blkh_->clusterStart;
  MemFile file;
  Put(file, Blocks(3));
  uint32_t id = 0;
  bksport::FailCall(bksport::Call::kWrite, 1, EIO);
  EXPECT_LT(BlkMfNew(blkh_, id, 3 * 64, &file, 0, nullptr), 0);
  bksport::ClearFaults();
  EXPECT_EQ(New(Blocks(3)), front);
  EXPECT_EQ(New(Blocks(2)), front + 3);
  EXPECT_EQ(BlkEndStorageCluster(blkh_, nullptr), 0);
  BlkAnalyseObj analysis(0, 0, blkh_->lock, nullptr);
  ASSERT_EQ(analysis.Analyse(blkh_), 0);
  EXPECT_EQ(analysis.GetCounters().leaks, 0u);
  EXPECT_EQ(analysis.GetCounters().conflicts, 0u);
}

// ---- Version 1: root items from offset 28.
TEST_F(Fsp, VersionOneItemsAndTheBestFitOfLargeAreas) {
  BlkCreateParam param;
  param.version = 1;
  Create(&param);
  uint32_t nine = New(Blocks(9));
  New(Blocks(1));
  uint32_t large = New(Blocks(100));
  New(Blocks(1));
  ASSERT_EQ(Delete(nine), 0);
  ASSERT_EQ(Delete(large), 0);
  EXPECT_EQ(New(Blocks(5)), nine);
  FspImage image = Image();
  // Item 3 (areas of 4 blocks): count 1 and its head node.
  uint32_t count = image.Store(BLK_SH_V1_ROOTS + 8 * 3);
  uint32_t node = image.Store(BLK_SH_V1_ROOTS + 8 * 3 + 4);
  EXPECT_EQ(count, 1u);
  ASSERT_NE(node, 0u);
  EXPECT_EQ(image.Entry(node, 0), nine + 5);
  EXPECT_EQ(image.Head(nine + 8).kind == BLK_KIND_FREE_TAIL, false);
  // A large area keeps its entry with a reduced size.
  uint32_t lastNode = image.Store(BLK_SH_V1_ROOTS + 8 * 58 + 4);
  ASSERT_NE(lastNode, 0u);
  EXPECT_EQ(New(Blocks(10)), large);
  image = Image();
  EXPECT_EQ(image.Pair(lastNode, 0), std::make_pair(90u, large + 10));
  EXPECT_EQ(image.Head(large + 10).length, 90u * 64);
  EXPECT_TRUE(image.WalkAll().problems.empty());
  // 4 + 90, and the 8 blocks of the emptied list's node, freed as an area.
  EXPECT_EQ(image.freeBlocks, 102u);
}

// ---- A seeded random run, checked block by block.
struct RandomCase {
  uint32_t version;
  uint32_t blockSize;
  uint8_t format;
};

class FspRandom : public Fsp, public ::testing::WithParamInterface<RandomCase> {};

TEST_P(FspRandom, EveryBlockBelongsToExactlyOneRecordOrListedArea) {
  const RandomCase& c = GetParam();
  BlkCreateParam param;
  param.version = c.version;
  param.blockSize = c.blockSize;
  param.storageFormat = c.format;
  Create(&param);
  std::mt19937 random(20240517u + c.version * 7 + c.blockSize + c.format);
  std::map<uint32_t, std::string> records;
  auto size = [&]() {
    uint32_t kind = random() % 10;
    uint32_t blocks = kind < 6 ? 1 + random() % 8 : kind < 9 ? 1 + random() % 63 : 64 + random() % 300;
    int64_t length = int64_t{blocks} * c.blockSize - BlkRecHdSize(blkh_) - random() % c.blockSize;
    return length < 1 ? 1u : static_cast<uint32_t>(length);
  };
  for (int step = 0; step < 1500; ++step) {
    uint32_t what = random() % 10;
    if (what < 5 || records.size() < 5) {
      std::string data = Data(size(), static_cast<char>('A' + step % 26));
      uint32_t id = New(data);
      ASSERT_NE(id, 0u) << step;
      ASSERT_EQ(records.count(id), 0u) << "id handed out twice at step " << step;
      records[id] = data;
    } else {
      auto it = records.begin();
      std::advance(it, random() % records.size());
      if (what < 8) {
        std::string data = Data(size(), static_cast<char>('a' + step % 26));
        ASSERT_GE(Update(it->first, data), 0) << step;
        it->second = data;
      } else {
        ASSERT_EQ(Delete(it->first), 0) << step;
        records.erase(it);
      }
    }
  }
  Reopen();
  for (auto& [id, data] : records) ASSERT_EQ(ReadBack(id), data) << id;
  Close();

  FspImage image(Path());
  FspImage::Walk walk = image.WalkAll();
  EXPECT_TRUE(walk.problems.empty()) << walk.problems.front();
  std::vector<int> owners(image.highest + 1, 0);
  auto own = [&](uint64_t from, uint64_t count) {
    for (uint64_t b = from; b < from + count; ++b) {
      if (b >= owners.size()) {
        ADD_FAILURE() << "block " << b << " beyond the highest id " << image.highest;
        return;
      }
      ++owners[b];
    }
  };
  for (uint32_t node : walk.nodes) own(node, image.S);
  uint64_t listed = 0;
  for (auto& [id, area] : walk.areas) {
    own(id, area.first);
    listed += area.first;
  }
  for (auto& [id, data] : records) {
    rechead head = image.Head(id);
    uint64_t further = (uint64_t{head.length} + image.h - 1) / image.blockSize;
    if (head.tail == 0) {
      own(id, further + 1);
    } else {
      own(id, 1);
      own(head.tail, further);
    }
  }
  // Names what claims a block, for the message of a failure.
  auto claims = [&](uint32_t b) {
    std::string text;
    for (uint32_t node : walk.nodes)
      if (b >= node && b < node + image.S) text += " node " + std::to_string(node);
    for (auto& [id, area] : walk.areas)
      if (b >= id && b < id + area.first) text += " area " + std::to_string(id);
    for (auto& [id, data] : records) {
      rechead head = image.Head(id);
      uint64_t further = (uint64_t{head.length} + image.h - 1) / image.blockSize;
      uint64_t run = head.tail != 0 ? head.tail : uint64_t{id} + 1;
      if (b == id || (b >= run && b < run + further)) text += " record " + std::to_string(id);
    }
    return text;
  };
  for (uint32_t b = 1; b <= image.highest; ++b) ASSERT_EQ(owners[b], 1) << "block " << b << ":" << claims(b);
  EXPECT_EQ(image.freeBlocks, listed);
  if (c.version >= 2) {
    EXPECT_EQ(image.freeAreas, walk.areas.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, FspRandom,
                         ::testing::Values(RandomCase{7, 64, BLK_FORMAT_LITTLE}, RandomCase{7, 1024, BLK_FORMAT_SWAPPED},
                                           RandomCase{3, 64, BLK_FORMAT_NATIVE}, RandomCase{1, 64, BLK_FORMAT_LITTLE},
                                           RandomCase{5, 32, BLK_FORMAT_LITTLE}));

}  // namespace
