// The node pool: nodes per block, reuse of returned nodes, the counters and
// the behaviour when memory is short.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "zrmemory.h"
#include "zrmempool.h"
#include "zrport.h"

namespace {

// Follows nodes through the pool: GetNode serves returned nodes first, then the rest of the
// current block, and only then allocates a new block. The counters are the main evidence, since
// they tell a reused node from a fresh one and show when a block was added. NodesTaken,
// NodesReturned and the block counters keep running over the pool's life, while the free and
// unused counts describe the present state. Each pool is emptied with DeallocateBuffers before it
// goes out of scope.
TEST(MemPool, BlockHandsOutItsNodesInOrderBeforeTheNextBlock) {
  struct Case {
    uint32_t nodeSize;
    // The expected values equal 4096 / nodeSize, with a minimum of one: 100 gives 40 with 96 bytes
    // left over, 3000 gives 1, and 5000 still gets a block for itself.
    uint32_t perBlock;
  } cases[] = {{100, 40}, {4096, 1}, {5000, 1}, {8, 512}, {3000, 1}};
  for (const Case& c : cases) {
    ZrMemPool pool(c.nodeSize);
    // Constructing the pool allocates no block; the first GetNode does.
    EXPECT_EQ(pool.UnusedNodeCount(), 0u);
    char* first = static_cast<char*>(pool.GetNode());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pool.BlocksAllocated(), 1u);
    EXPECT_EQ(pool.UnusedNodeCount(), c.perBlock - 1);
    // Starts at 1 because the first node is already taken; with one node per block the loop does
    // not run.
    for (uint32_t i = 1; i < c.perBlock; ++i) {
      EXPECT_EQ(pool.GetNode(), first + i * c.nodeSize) << c.nodeSize;
    }
    EXPECT_EQ(pool.BlocksAllocated(), 1u) << c.nodeSize;
    EXPECT_EQ(pool.UnusedNodeCount(), 0u);
    char* next = static_cast<char*>(pool.GetNode());  // e.g. the 41st of 100 bytes
    EXPECT_EQ(pool.BlocksAllocated(), 2u) << c.nodeSize;
    // The new block may lie on either side of the first one but must not overlap it.
    EXPECT_TRUE(next < first || next >= first + c.perBlock * c.nodeSize);
    EXPECT_EQ(pool.NodesTaken(), c.perBlock + 1);
    pool.DeallocateBuffers();
  }
}

TEST(MemPool, NodesAreWritableOverTheirWholeSize) {
  ZrMemPool pool(100);
  std::vector<unsigned char*> nodes;
  for (int i = 0; i < 90; ++i) {
    nodes.push_back(static_cast<unsigned char*>(pool.GetNode()));
    for (int b = 0; b < 100; ++b) nodes.back()[b] = static_cast<unsigned char>(i);
  }
  // Checked only after all nodes are filled, so that a node overlapping a later one would show the
  // wrong number. The 90 nodes spread over blocks as 40, 40 and 10.
  for (int i = 0; i < 90; ++i) {
    for (int b = 0; b < 100; ++b) ASSERT_EQ(nodes[i][b], i);
  }
  EXPECT_EQ(pool.BlocksAllocated(), 3u);
  pool.DeallocateBuffers();
}

TEST(MemPool, ReturnedNodesAreReusedLastInFirstOut) {
  ZrMemPool pool(64);
  void* a = pool.GetNode();
  void* b = pool.GetNode();
  static_cast<char*>(a)[0] = 'a';
  pool.PutNode(a);
  pool.PutNode(b);
  EXPECT_EQ(static_cast<char*>(a)[0], 'a');  // the node's bytes are not touched
  EXPECT_EQ(pool.FreeNodeCount(), 2u);
  EXPECT_EQ(pool.NodesReturned(), 2u);
  // Read after both nodes are back, so an unchanged value later proves that the two reuses took
  // nothing from the block.
  uint32_t unused = pool.UnusedNodeCount();
  EXPECT_EQ(pool.GetNode(), b);
  EXPECT_EQ(pool.GetNode(), a);
  EXPECT_EQ(pool.FreeNodeCount(), 0u);
  EXPECT_EQ(pool.UnusedNodeCount(), unused);  // the block was not touched
  // Counts handouts, not distinct nodes: two fresh and two reused make 4.
  EXPECT_EQ(pool.NodesTaken(), 4u);
  pool.DeallocateBuffers();
}

TEST(MemPool, DeallocateBuffersEmptiesThePoolAndKeepsTheCounters) {
  ZrMemPool pool(1000);
  std::set<void*> nodes;
  for (int i = 0; i < 9; ++i) nodes.insert(pool.GetNode());  // 4 per block: 3 blocks
  EXPECT_EQ(nodes.size(), 9u);
  // Leaves one node on the free list, which DeallocateBuffers must drop too; otherwise the next
  // GetNode would hand out memory of a released block.
  pool.PutNode(*nodes.begin());
  pool.DeallocateBuffers();
  EXPECT_EQ(pool.BlocksAllocated(), 3u);
  EXPECT_EQ(pool.BlocksFreed(), 3u);
  EXPECT_EQ(pool.NodesTaken(), 9u);
  EXPECT_EQ(pool.NodesReturned(), 1u);
  EXPECT_EQ(pool.FreeNodeCount(), 0u);
  EXPECT_EQ(pool.UnusedNodeCount(), 0u);
  // The pool serves again from a new block.
  EXPECT_NE(pool.GetNode(), nullptr);
  EXPECT_EQ(pool.BlocksAllocated(), 4u);
  pool.DeallocateBuffers();
  EXPECT_EQ(pool.BlocksFreed(), 4u);
}

int shortageCalls = 0;
// Answers 0, so a failed allocation is not tried again and each shortage adds one call.
int CountingHandler(unsigned long) {
  ++shortageCalls;
  return 0;
}

TEST(MemPool, ShortMemoryGivesNullAfterTheHandler) {
  shortageCalls = 0;
  ZrMemoryHandler original = mmZrSetHandler(CountingHandler);
  // This size gives two nodes per block, so the second successful GetNode below needs no
  // allocation.
  ZrMemPool pool(2048);
  zrport::FailNextAllocations(1);
  EXPECT_EQ(pool.GetNode(), nullptr);
  EXPECT_EQ(shortageCalls, 1);
  // A block that could not be allocated is not counted.
  EXPECT_EQ(pool.BlocksAllocated(), 0u);
  void* node = pool.GetNode();  // memory is back
  ASSERT_NE(node, nullptr);
  EXPECT_NE(pool.GetNode(), nullptr);
  EXPECT_EQ(pool.BlocksAllocated(), 1u);
  // Returning a node can itself allocate, for the record that remembers it. That is where the
  // second handler call comes from.
  zrport::FailNextAllocations(1);
  pool.PutNode(node);  // no record for it: the node is not kept
  EXPECT_EQ(shortageCalls, 2);
  EXPECT_EQ(pool.FreeNodeCount(), 0u);
  pool.DeallocateBuffers();
  mmZrSetHandler(original);
}

}  // namespace
