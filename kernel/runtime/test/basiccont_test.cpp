// Tests of the basic containers: the list with its sentinel and iterator
// steps, the array's buffer sizing, full-buffer answer and growth, and the
// red-black tree's order, height, end moves, header links and clearing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "zrbasicarray.h"
#include "zrbasiclist.h"
#include "zrbasictree.h"
#include "zrmempool.h"

namespace {

using Iter = std::unique_ptr<ZrBasicIterator>;

// A pool that gives its blocks back when the test ends; declared before the
// containers that use it, so that they go first.
struct TestPool : ZrMemPool {
  using ZrMemPool::ZrMemPool;
  ~TestPool() { DeallocateBuffers(); }
};

// The bytes are copied out because Current() gives an untyped pointer. An iterator that has run
// off the end stands on no element, so callers test NotDone() first.
int32_t ValueAt(ZrBasicIterator* at) {
  int32_t value;
  std::memcpy(&value, at->Current(), sizeof value);
  return value;
}

// Takes the steps in the order the containers expect: PrepareInsert hands out room for one
// element, the value is written there, PostInsert gets the node, and IncrLength comes last. The
// array counts an element at IncrLength, while the list and tree have counted it before that, so
// the same call serves all three without counting twice.
template <class Container>
void Append(Container& c, int32_t value) {
  void* data = nullptr;
  ZrBasicNode* node = nullptr;
  ASSERT_EQ(0, c.PrepareInsert(data, node, nullptr));
  // New room must arrive zeroed, even when it was used before. The first four bytes are checked,
  // whatever the element size. A failed ASSERT leaves this helper but not the test that called it.
  for (size_t i = 0; i < sizeof value; ++i) ASSERT_EQ(0, static_cast<char*>(data)[i]);
  std::memcpy(data, &value, sizeof value);
  c.PostInsert(node);
  c.IncrLength(1);
}

// Reads the first four bytes of each element, so it also serves arrays whose elements are larger
// than an int32_t. Begin() hands over an iterator that the caller must free, hence the owning
// pointer.
template <class Container>
std::vector<int32_t> Forward(Container& c) {
  std::vector<int32_t> out;
  Iter at(c.Begin());
  for (; at->NotDone(); at->Next()) out.push_back(ValueAt(at.get()));
  return out;
}

// ---- List

struct ListFixture : ::testing::Test {
  TestPool pool{ZrBasicList::NodeSizeFor(sizeof(int32_t))};
  ZrBasicList list{&pool};
  void Fill(int n) {
    for (int i = 1; i <= n; ++i) Append(list, i);
  }
};

TEST_F(ListFixture, KeepsInsertionOrderAndInsertsBeforeAPosition) {
  Fill(3);
  EXPECT_EQ(1, list.GetKind());
  EXPECT_EQ(3u, list.GetNum());
  void* data = nullptr;
  ZrBasicNode* node = nullptr;
  // The position is the second node, so 7 lands between 1 and 2. PrepareInsert alone links the
  // node into the list: no PostInsert or IncrLength follows, yet the walk below already finds it.
  ASSERT_EQ(0, list.PrepareInsert(data, node, list.First()->next));
  int32_t seven = 7;
  std::memcpy(data, &seven, 4);
  EXPECT_EQ((std::vector<int32_t>{1, 7, 2, 3}), Forward(list));
  // A null node stands for the first element here, as it does for Delete in the next test.
  EXPECT_EQ(1, *static_cast<int32_t*>(list.Get(static_cast<ZrBasicNode*>(nullptr))));
}

TEST_F(ListFixture, DeleteOfNullRemovesTheFirstAndFailsWhenEmpty) {
  Fill(2);
  EXPECT_EQ(0, list.Delete(static_cast<ZrBasicNode*>(nullptr)));
  EXPECT_EQ((std::vector<int32_t>{2}), Forward(list));
  EXPECT_EQ(0, list.Delete(static_cast<ZrBasicNode*>(nullptr)));
  EXPECT_EQ(-1, list.Delete(static_cast<ZrBasicNode*>(nullptr)));
  EXPECT_EQ(nullptr, list.Get(static_cast<ZrBasicNode*>(nullptr)));
  Fill(4);
  // Nodes currently out of the pool. Comparing this figure before and after Clear shows that
  // exactly the four elements went back, whatever else is still out.
  uint32_t taken = pool.NodesTaken() - pool.NodesReturned();
  EXPECT_EQ(0, list.Clear());
  EXPECT_EQ(0u, list.GetNum());
  EXPECT_EQ(taken - 4, pool.NodesTaken() - pool.NodesReturned());
  Iter b(list.Begin()), e(list.End());
  EXPECT_EQ(b->Current(), e->Current());
  EXPECT_FALSE(b->NotDone());
}

TEST_F(ListFixture, IteratorStepsOntoTheSentinelThenFails) {
  Fill(3);
  Iter at(list.Begin());
  // A refused step answers 1 and leaves the iterator where it was, so the two steps that follow
  // start from 1 and reach 3.
  EXPECT_EQ(1, at->Prev());  // on the first element
  EXPECT_EQ(0, at->Advance(2));
  EXPECT_EQ(3, ValueAt(at.get()));
  EXPECT_EQ(0, at->Next());  // last element -> sentinel
  EXPECT_FALSE(at->NotDone());
  // The sentinel does not wrap round to the first element: Next fails there, while Prev leads back
  // to the last one.
  EXPECT_EQ(1, at->Next());
  EXPECT_EQ(0, at->Prev());
  EXPECT_EQ(3, ValueAt(at.get()));
  EXPECT_EQ(0, at->Reset());
  EXPECT_EQ(1, ValueAt(at.get()));
}

TEST_F(ListFixture, AdvanceFailsAndStaysWhenTooFewStepsAreLeft) {
  Fill(3);
  struct Case {
    long start;  // steps from the first element
    long steps;
    int result;
    bool onSentinel;
    int32_t value;  // where it stands when not on the sentinel
  };
  // With elements 1, 2, 3, a start of 1 stands on 2. One step leads to 3 and a second to the
  // sentinel, so 2 steps succeed and 3 are refused as a whole, without moving part of the way.
  const Case cases[] = {
      {1, 3, 1, false, 2},   // two left: fails and stays
      {1, 2, 0, true, 0},    // two left: ends on the sentinel
      {2, -2, 0, false, 1},  // back to the first
      {2, -3, 1, false, 3},  // beyond the first: stays
      {0, 0, 0, false, 1},
  };
  for (const Case& c : cases) {
    Iter at(list.Begin());
    ASSERT_EQ(0, at->Advance(c.start));
    EXPECT_EQ(c.result, at->Advance(c.steps)) << c.start << " " << c.steps;
    EXPECT_EQ(c.onSentinel, !at->NotDone()) << c.start << " " << c.steps;
    // On the sentinel there is no element to read, so the value of such a case is not compared.
    if (!c.onSentinel) {
      EXPECT_EQ(c.value, ValueAt(at.get())) << c.start << " " << c.steps;
    }
  }
}

TEST_F(ListFixture, SwapAndTransferRelinkWithoutCopying) {
  Fill(5);
  // Move 2, 3 in front of 5.
  ZrBLNode* two = list.First()->next;
  ZrBLNode* four = two->next->next;
  // Moves the half-open range from two up to, but not including, four in front of the node after
  // four. 1 2 3 4 5 becomes 1 4 2 3 5, and the count stays 5 because no node is added or dropped.
  list.Transfer(four->next, two, four);
  EXPECT_EQ((std::vector<int32_t>{1, 4, 2, 3, 5}), Forward(list));
  EXPECT_EQ(5u, list.GetNum());
  ZrBasicList other(&pool);
  Append(other, 9);
  // Both lists draw from the same pool, so nodes that change lists can still be given back
  // correctly. The counts must change sides along with the nodes.
  list.Swap(other);
  EXPECT_EQ((std::vector<int32_t>{9}), Forward(list));
  EXPECT_EQ(1u, list.GetNum());
  EXPECT_EQ(5u, other.GetNum());
  EXPECT_EQ((std::vector<int32_t>{1, 4, 2, 3, 5}), Forward(other));
}

TEST(BasicList, WithoutPoolRefusesUntilInit) {
  TestPool pool(ZrBasicList::NodeSizeFor(8));
  ZrBasicList list;
  void* data = nullptr;
  ZrBasicNode* node = nullptr;
  // A list built without a pool has nowhere to get a node from and answers -1 until Init supplies
  // one.
  EXPECT_EQ(-1, list.PrepareInsert(data, node, nullptr));
  list.Init(&pool);
  EXPECT_EQ(0, list.PrepareInsert(data, node, nullptr));
  EXPECT_EQ(1u, list.GetNum());
  list.Clear();
}

TEST(BasicContainers, PoolsTooSmallForTheNodeHeaderGiveNoNodes) {
  TestPool small(8);
  ZrBasicList list(&small);
  ZrBasicTree tree(&small);
  void* data = nullptr;
  ZrBasicNode* node = nullptr;
  EXPECT_EQ(-1, list.PrepareInsert(data, node, nullptr));
  EXPECT_EQ(-1, tree.PrepareInsert(data, node, nullptr));
  // Both containers must refuse before asking the pool for anything; a node of 8 bytes could not
  // even hold their links.
  EXPECT_EQ(0u, small.NodesTaken());
}

TEST(BasicListDeathTest, DifferenceRaisesTheAssertion) {
  TestPool pool(ZrBasicList::NodeSizeFor(4));
  ZrBasicList list(&pool);
  Iter a(list.Begin()), b(list.End());
  // The statement runs in a child process, so the abort leaves this test and its iterators alone.
  // The pattern is searched for in the child's error output.
  EXPECT_DEATH(a->Difference(a.get(), b.get()), "0");
}

// ---- Array

TEST(BasicArray, FirstBufferSizes) {
  struct Case {
    unsigned elementSize;
    unsigned long n;
    uint32_t bytes;
  };
  // A count of 0 asks for the default, rounded down to whole elements: 4096 / 7 is 585, and 585 *
  // 7 gives 4095. A count that fits the default takes the full 4096 unrounded, and a larger one
  // takes exactly count times element size.
  const Case cases[] = {
      {100, 0, 4000},    // largest multiple of 100 not above 4096
      {5000, 0, 5000},   // one element from 4096 bytes on
      {4096, 0, 4096},   {7, 0, 4095},
      {100, 10, 4096},   // fits: 4096
      {100, 41, 4100},   // needs more than 4000
      {100, 50, 5000},   {1, 5000, 5000},
  };
  for (const Case& c : cases) {
    ZrBasicArray array(c.elementSize, 0);
    EXPECT_EQ(0, array.AllocateBuffer(c.n));
    EXPECT_EQ(c.bytes, array.Capacity()) << c.elementSize << " " << c.n;
    EXPECT_EQ(0u, array.GetNum());
    EXPECT_EQ(3, array.GetKind());
  }
  // Given a count, the constructor allocates by itself and arrives at the same size as the case of
  // 41 elements above.
  ZrBasicArray expected(100, 41);
  EXPECT_EQ(4100u, expected.Capacity());
}

TEST(BasicArray, FullBufferAnswersTwoAndOtherPositionsOne) {
  ZrBasicArray array(1000, 0);
  ASSERT_EQ(0, array.AllocateBuffer(0));  // 4000 bytes: 4 elements
  for (int i = 0; i < 4; ++i) Append(array, i + 1);
  EXPECT_EQ(4u, array.GetNum());
  void* data = reinterpret_cast<void*>(1);
  ZrBasicNode* node = nullptr;
  // The answer 2 means that the buffer is full and the caller has to grow it; 1 means that the
  // position is refused. Neither changes the count or the contents.
  EXPECT_EQ(2, array.PrepareInsert(data, node, nullptr));
  EXPECT_EQ(4u, array.GetNum());
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), Forward(array));
  ZrBasicArray roomy(1000, 0);
  roomy.AllocateBuffer(0);
  Append(roomy, 1);
  // An array has no nodes, so a position is an element address passed as a node pointer. Elements
  // can be added at the used end, but not in front of existing ones.
  EXPECT_EQ(1, roomy.PrepareInsert(data, node, reinterpret_cast<ZrBasicNode*>(roomy.Start())));
  EXPECT_EQ(0, roomy.PrepareInsert(data, node, reinterpret_cast<ZrBasicNode*>(roomy.UsedEnd())));
  EXPECT_EQ(data, roomy.UsedEnd());
  EXPECT_EQ(1u, roomy.GetNum());  // counts only after IncrLength
}

TEST(BasicArray, GrowingAFilledArrayKeepsEveryElement) {
  ZrBasicArray array(4, 0);
  ASSERT_EQ(0, array.AllocateBuffer(0));
  EXPECT_EQ(4096u, array.Capacity());
  for (int i = 0; i < 1024; ++i) Append(array, i);
  // 1024 elements of 4 bytes fill the 4096 bytes exactly. Room for 3000 needs 12000, so the
  // contents must move to a larger buffer, and the next append must land behind them.
  EXPECT_EQ(0, array.SetExpectedSize(3000));  // 12000 bytes
  EXPECT_EQ(12000u, array.Capacity());
  ASSERT_EQ(1024u, array.GetNum());
  Append(array, 1024);
  std::vector<int32_t> values = Forward(array);
  ASSERT_EQ(1025u, values.size());
  for (int i = 0; i <= 1024; ++i) ASSERT_EQ(i, values[i]);
  // A buffer of at most 4096 bytes is kept.
  ZrBasicArray small(100, 0);
  small.AllocateBuffer(0);
  char* before = small.Start();
  // 20 elements need 2000 bytes, which the present 4000 already hold, so the address must not
  // change.
  EXPECT_EQ(0, small.AllocateBuffer(20));
  EXPECT_EQ(before, small.Start());
}

TEST(BasicArray, CallersGrowthSequence) {
  ZrBasicArray array(100, 0);
  ASSERT_EQ(0, array.AllocateBuffer(0));
  for (int i = 0; i < 40; ++i) Append(array, i);
  // Must be taken before the new buffer is made: afterwards the array refers to the new one, and
  // this iterator is what still leads to the old elements.
  Iter old(array.Begin());
  Iter fresh(array.AllocateNewBuffer(0));
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ(8000u, array.Capacity());  // twice the buffer
  EXPECT_EQ(0u, array.GetNum());       // empty new buffer
  std::memcpy(fresh->Current(), old->Current(), 4000);
  // The copy bypasses the array, so its length has to be set by hand. The old buffer is freed
  // last, once its 40 * 100 bytes have been copied.
  array.IncrLength(40);
  array.DeallocateBuffer(old.get());
  std::vector<int32_t> values = Forward(array);
  ASSERT_EQ(40u, values.size());
  EXPECT_EQ(39, values[39]);
}

// The caller's growth sequence over a full buffer, whatever count it asks
// for (none, the capacity, the count held): a new buffer every time, so
// that the copy keeps every element and freeing the old one frees only it.
TEST(BasicArray, TheGrowthSequenceGetsANewBufferForAnyCount) {
  // Size 100 gives a capacity of 40 and the counts 0, 40 and 20. Size 5000 gives a capacity of 1,
  // where half of it is 0 again.
  for (unsigned size : {100u, 5000u}) {
    ZrBasicArray probe(size, 0);
    ASSERT_EQ(0, probe.AllocateBuffer(0));
    const unsigned long capacity = probe.Capacity() / size;
    for (unsigned long n : {0ul, capacity, capacity / 2}) {
      SCOPED_TRACE("element size " + std::to_string(size) + ", count " + std::to_string(n));
      ZrBasicArray array(size, 0);
      ASSERT_EQ(0, array.AllocateBuffer(0));
      for (unsigned long i = 0; i < capacity; ++i) Append(array, static_cast<int32_t>(i) + 1);
      const uint32_t held = array.GetNum();
      Iter old(array.Begin());
      Iter fresh(array.AllocateNewBuffer(n));
      ASSERT_NE(nullptr, fresh);
      // If the same buffer came back, DeallocateBuffer below would free the elements the array is
      // using.
      ASSERT_NE(old->Current(), fresh->Current());
      EXPECT_EQ(0u, array.GetNum());
      // Asking for 20 while 40 are held must still yield room for 40, or the copy would run past
      // the end.
      EXPECT_GE(array.Capacity(), held * size);
      std::memcpy(fresh->Current(), old->Current(), held * size);
      array.IncrLength(held);
      array.DeallocateBuffer(old.get());
      std::vector<int32_t> values = Forward(array);
      ASSERT_EQ(held, values.size());
      for (uint32_t i = 0; i < held; ++i) ASSERT_EQ(static_cast<int32_t>(i) + 1, values[i]);
    }
  }
}

TEST(BasicArray, IteratorStepsAndDifference) {
  ZrBasicArray array(8, 0);
  array.AllocateBuffer(0);
  for (int i = 0; i < 5; ++i) Append(array, i * 10);
  Iter a(array.Begin());
  EXPECT_EQ(1, a->Prev());
  // Six steps exceed the five elements, so the iterator stays on 0. Five reach the used end, and
  // two back from there stand on index 3, the value 30.
  EXPECT_EQ(1, a->Advance(6));
  EXPECT_EQ(0, ValueAt(a.get()));
  EXPECT_EQ(0, a->Advance(5));  // the used end
  EXPECT_FALSE(a->NotDone());
  EXPECT_EQ(1, a->Next());
  EXPECT_EQ(0, a->Advance(-2));
  EXPECT_EQ(30, ValueAt(a.get()));
  Iter b(array.Begin());
  EXPECT_EQ(3, a->Difference(a.get(), b.get()));
  // The distance has no sign: indexes 3 and 0 give 3 in either order.
  EXPECT_EQ(3, a->Difference(b.get(), a.get()));
  EXPECT_EQ(0, a->Reset());
  EXPECT_EQ(0, ValueAt(a.get()));
  EXPECT_EQ(0, array.Delete(a.get()));
  EXPECT_EQ(5u, array.GetNum());
  EXPECT_EQ(0, array.Clear());
  EXPECT_EQ(0u, array.GetNum());
  EXPECT_EQ(nullptr, array.Start());
}

// ---- Tree

struct TreeFixture : ::testing::Test {
  TestPool pool{ZrBasicTree::NodeSizeFor(sizeof(int32_t))};
  ZrBasicTree tree{&pool};
  // Rising values appended at the right end are the hard case for balance: without rotations the
  // tree would become a chain n nodes deep.
  void Fill(int n) {
    for (int i = 1; i <= n; ++i) Append(tree, i);
  }
  int Height(ZrBTNode* node) {
    if (node == tree.Nil()) return 0;
    return 1 + std::max(Height(node->left), Height(node->right));
  }
  // Black count along every path; -1 when a red node has a red child or
  // the counts differ.
  int BlackHeight(ZrBTNode* node) {
    // Nil counts as one black node, so an empty tree yields 1 and passes the greater-than-zero
    // checks.
    if (node == tree.Nil()) return 1;
    if (node->color == ZrBTNode::kRed &&
        (node->left->color == ZrBTNode::kRed || node->right->color == ZrBTNode::kRed))
      return -1;
    int l = BlackHeight(node->left), r = BlackHeight(node->right);
    // A -1 from either side is passed upwards: the left one is tested directly, and a right one
    // differs from any valid left count.
    if (l < 0 || l != r) return -1;
    return l + (node->color == ZrBTNode::kBlack);
  }
};

TEST_F(TreeFixture, AppendedElementsIterateInOrderWithinTwiceLogHeight) {
  const int n = 10000;
  Fill(n);
  EXPECT_EQ(2, tree.GetKind());
  EXPECT_EQ(uint32_t(n), tree.GetNum());
  std::vector<int32_t> values = Forward(tree);
  ASSERT_EQ(size_t(n), values.size());
  for (int i = 0; i < n; ++i) ASSERT_EQ(i + 1, values[i]);
  // For 10000 elements the bound is about 26.6, so at most 26 levels.
  EXPECT_LE(Height(tree.Root()), 2 * std::log2(double(n)));
  EXPECT_GT(BlackHeight(tree.Root()), 0);
  EXPECT_EQ(ZrBTNode::kBlack, tree.Root()->color);
  EXPECT_EQ(tree.Header(), tree.Root()->parent);
}

TEST_F(TreeFixture, PrevFromEndReachesTheLastAndFailsOnTheFirst) {
  Fill(5);
  Iter at(tree.End());
  EXPECT_FALSE(at->NotDone());
  EXPECT_EQ(1, at->Next());
  EXPECT_EQ(0, at->Prev());
  EXPECT_EQ(5, ValueAt(at.get()));
  Iter first(tree.Begin());
  EXPECT_EQ(1, first->Prev());
  EXPECT_EQ(1, ValueAt(first.get()));
  // Unlike the list and the array, which refuse a step that is too long and stay, the tree
  // iterator goes as far as the end and reports success.
  EXPECT_EQ(0, first->Advance(100));  // stops at the end, still 0
  EXPECT_FALSE(first->NotDone());
  EXPECT_EQ(0, first->Advance(-2));
  EXPECT_EQ(4, ValueAt(first.get()));
  // Reset puts a tree iterator on the end, not on the first element as with the list and the
  // array.
  EXPECT_EQ(0, first->Reset());
  EXPECT_FALSE(first->NotDone());
  ZrBTIterator lonely(nullptr, nullptr);
  EXPECT_EQ(1, lonely.Reset());
}

TEST_F(TreeFixture, AdjustDeleteUpdatesLeftmostAndRightmost) {
  Fill(20);
  ZrBTNode* leftmost = tree.Leftmost();
  ASSERT_EQ(1, *static_cast<int32_t*>(leftmost->data));
  // Delete is given what AdjustDelete returns, so the two calls belong together. The tree's links
  // to its outermost nodes must be right after each pair, as the next check reads them.
  ASSERT_EQ(0, tree.Delete(tree.AdjustDelete(leftmost)));
  EXPECT_EQ(2, *static_cast<int32_t*>(tree.Leftmost()->data));
  ASSERT_EQ(0, tree.Delete(tree.AdjustDelete(tree.Rightmost())));
  EXPECT_EQ(19, *static_cast<int32_t*>(tree.Rightmost()->data));
  // An inner node with two children.
  ASSERT_EQ(0, tree.Delete(tree.AdjustDelete(tree.Root())));
  std::vector<int32_t> values = Forward(tree);
  EXPECT_EQ(17u, values.size());
  EXPECT_EQ(17u, tree.GetNum());
  // Which value the root held depends on the rotations, so the order of the remainder is checked
  // and not the exact values.
  for (size_t i = 1; i < values.size(); ++i) EXPECT_LT(values[i - 1], values[i]);
  EXPECT_GT(BlackHeight(tree.Root()), 0);
  // A null node is refused although 17 elements remain; in the list it would remove the first.
  EXPECT_EQ(-1, tree.Delete(static_cast<ZrBasicNode*>(nullptr)));
}

TEST_F(TreeFixture, DeletingInEveryOrderKeepsTheTreeBalanced) {
  Fill(200);
  // Remove every third, then the rest from the right.
  std::vector<ZrBTNode*> nodes;
  Iter at(tree.Begin());
  // The nodes are collected before the first deletion. Their addresses are used after others are
  // gone, so deleting must relink nodes and not move values between them, or a saved address could
  // name a freed node.
  for (; at->NotDone(); at->Next()) nodes.push_back(static_cast<ZrBTIterator*>(at.get())->Node());
  for (size_t i = 0; i < nodes.size(); i += 3) {
    tree.Delete(tree.AdjustDelete(nodes[i]));
    ASSERT_GT(BlackHeight(tree.Root()), 0) << i;
  }
  // 67 of the 200 are gone by now (indexes 0, 3, up to 198), and the other 133 leave from the
  // right. The last pass checks the empty tree.
  while (tree.GetNum() > 0) {
    tree.Delete(tree.AdjustDelete(tree.Rightmost()));
    ASSERT_GT(BlackHeight(tree.Root()), 0);
  }
  EXPECT_EQ(tree.Header(), tree.Leftmost());
  EXPECT_EQ(tree.Header(), tree.Rightmost());
  EXPECT_EQ(tree.Nil(), tree.Root());
}

TEST_F(TreeFixture, ClearReturnsTheNodesToThePool) {
  uint32_t before = pool.NodesTaken() - pool.NodesReturned();
  Fill(100);
  EXPECT_EQ(0, tree.Clear());
  EXPECT_EQ(0u, tree.GetNum());
  EXPECT_EQ(before, pool.NodesTaken() - pool.NodesReturned());
  Iter b(tree.Begin()), e(tree.End());
  EXPECT_EQ(static_cast<ZrBTIterator*>(b.get())->Node(), static_cast<ZrBTIterator*>(e.get())->Node());
  Fill(3);  // usable again
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), Forward(tree));
}

TEST_F(TreeFixture, SwapExchangesTheWholeTrees) {
  Fill(10);
  ZrBasicTree other(&pool);
  Append(other, 42);
  tree.Swap(other);
  EXPECT_EQ((std::vector<int32_t>{42}), Forward(tree));
  EXPECT_EQ(10u, other.GetNum());
  // Appending after the swap shows that the header links moved too: an outdated link to the last
  // node or the root would put the new element in the wrong place.
  Append(other, 11);
  Append(tree, 43);
  EXPECT_EQ((std::vector<int32_t>{42, 43}), Forward(tree));
  std::vector<int32_t> values = Forward(other);
  ASSERT_EQ(11u, values.size());
  EXPECT_EQ(11, values.back());
}

TEST_F(TreeFixture, AdjustInsertLinksAsTheCallerChooses) {
  Fill(1);
  void* data = nullptr;
  ZrBasicNode* node = nullptr;
  // Obtains a node without choosing its place; AdjustInsert then links it under the given parent.
  // The final 1 puts it on the left of the leftmost node, so 0 comes before 1.
  ASSERT_EQ(0, tree._PrepareInsert(data, node));
  int32_t zero = 0;
  std::memcpy(data, &zero, 4);
  tree.AdjustInsert(tree.Nil(), tree.Leftmost(), static_cast<ZrBTNode*>(node), 1);
  EXPECT_EQ(node, tree.Leftmost());
  EXPECT_EQ((std::vector<int32_t>{0, 1}), Forward(tree));
  EXPECT_EQ(nullptr, tree.PostInsert(node));  // nothing pending
  EXPECT_EQ(2u, tree.GetNum());
}

TEST(BasicTreeDeathTest, GetOfANodeAndDifferenceRaiseTheAssertion) {
  TestPool pool(ZrBasicTree::NodeSizeFor(4));
  ZrBasicTree tree(&pool);
  Iter a(tree.Begin());
  EXPECT_DEATH(tree.Get(static_cast<ZrBasicNode*>(nullptr)), "0");
  EXPECT_DEATH(a->Difference(a.get(), a.get()), "0");
}

}  // namespace
