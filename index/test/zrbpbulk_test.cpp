// The generic layer's bulk update over duplicate trees: appends that split
// the last leaf at once, borrowing by the dirty-sibling preference, emptied
// leaves unlinked, the tree's end (root freed, one element left), refusals,
// and random sorted batches against a std::multiset with the minimum fills,
// separators, levels and leaf links checked after each batch and on reopen.
#include "zrbptree.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <random>
#include <set>

#include "idm.h"
#include "xtest.h"

namespace {

const uint32_t kCapacity = 4;  // values per leaf

// A sorted run of elements, each to insert (flags 1) or delete (2).
class RunSource : public ZrVIterator {
 public:
  explicit RunSource(std::vector<std::pair<uint32_t, uint32_t>> run) : ZrVIterator(nullptr), run_(std::move(run)) {
    for (const auto& e : run_) values_.push_back(Value(e.first, e.first * 7));
  }
  int First() override { return status_ = run_.empty() ? ERR_ZR_ITERATOR_BEHIND_LAST : (at_ = 0, 0); }
  int Next() override {
    return status_ = ++at_ < run_.size() ? 0 : ERR_ZR_ITERATOR_BEHIND_LAST;
  }
  const void* GetKey(int& status, ZrVParameter*) const override {
    status = status_;
    return status_ == 0 ? values_[at_].data() : nullptr;
  }
  const void* GetDat(int& status, ZrVParameter*) const override {
    status = ERR_ZR_ELEMENT_NO_DATA;
    return nullptr;
  }
  uint32_t GetFlags(int& status, ZrVParameter*) const override {
    status = 0;
    return run_[at_].second;
  }

 private:
  std::vector<std::pair<uint32_t, uint32_t>> run_;
  std::vector<std::string> values_;
  size_t at_ = 0;
};

std::vector<std::pair<uint32_t, uint32_t>> Inserts(std::vector<uint32_t> values) {
  std::vector<std::pair<uint32_t, uint32_t>> run;
  for (uint32_t v : values) run.push_back({v, 1});
  return run;
}

class BulkTest : public IndexTest {
 protected:
  void SetUp() override { ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES | X_TREE_FLAG_EQUAL), 0); }
  int Make(uint16_t flags) {
    setup_ = WithDuplicates(kDupValueLength);
    setup_.flags = flags;
    setup_.dupNodeSize = static_cast<uint16_t>(XD_HEADER + kCapacity * kDupValueLength);
    setup_.limit = 64;
    index_.Close();
    std::filesystem::remove(Path());
    int result = index_.Create(setup_);
    tree_ = std::make_unique<IDMBPTree>(&index_.tree, 0);
    return result;
  }
  int Run(std::vector<std::pair<uint32_t, uint32_t>> run, ZrVParameter* parameter = nullptr) {
    RunSource source(std::move(run));
    return tree_->BulkUpdate(nullptr, &source, nullptr, parameter);
  }
  XObj* Fetch(uint32_t id) {
    int error = 0;
    return index_.cache->GetObj(nullptr, id, X_CLASS_DUP, 0, error);
  }
  // The values of the leaves in chain order.
  std::vector<std::vector<uint32_t>> Leaves() {
    std::vector<std::vector<uint32_t>> leaves;
    uint32_t id = tree_->GetRoot();
    while (id != 0) {
      XObj* node = Fetch(id);
      if (node->AsDupNode() != nullptr) {
        index_.cache->Release(nullptr, node);
        break;
      }
      node->AsIndObj()->ChildAt(0, id);
      index_.cache->Release(nullptr, node);
    }
    while (id != 0) {
      XObj* node = Fetch(id);
      std::vector<uint32_t> values;
      int error = 0;
      for (uint16_t i = 0; i < node->GetEntryCount(); ++i) values.push_back(Order(node->EntryAt(i, error)));
      leaves.push_back(values);
      node->GetNext(id);
      index_.cache->Release(nullptr, node);
    }
    return leaves;
  }
  // Builds a tree by hand: the leaves under one inner root.
  void Build(const std::vector<std::vector<uint32_t>>& leaves) {
    int error = 0;
    std::vector<XObj*> made;
    for (const auto& values : leaves) {
      XObj* leaf = index_.cache->GetObj(nullptr, 0, X_CLASS_DUP, XN_KIND_DUP, error);
      for (uint32_t v : values) leaf->AsDupNode()->Insert(-1, Bytes(Value(v)));
      ASSERT_EQ(leaf->Store(nullptr), 0);
      made.push_back(leaf);
    }
    for (size_t i = 0; i < made.size(); ++i) {
      made[i]->SetPrev(nullptr, i > 0 ? made[i - 1]->GetId() : 0);
      made[i]->SetNext(nullptr, i + 1 < made.size() ? made[i + 1]->GetId() : 0);
      ASSERT_EQ(made[i]->Store(nullptr), 0);
    }
    XObj* root = index_.cache->GetObj(nullptr, 0, X_CLASS_DUP, 1, error);
    unsigned char record[64], key[XN_DUP_TREE_KEY_LENGTH] = {};
    for (size_t i = 0; i < made.size(); ++i) {
      std::memcpy(key, Bytes(Value(leaves[i][0])), kDupValueLength);
      XEntrySet(record, made[i]->GetId(), i == 0 ? nullptr : key, XN_DUP_TREE_KEY_LENGTH, nullptr, 0);
      ASSERT_EQ(root->AsIndObj()->Insert(static_cast<uint16_t>(i), record, 0), 0);
    }
    ASSERT_EQ(root->Store(nullptr), 0);
    tree_->SetRoot(root->GetId());
    for (XObj* node : made) index_.cache->Release(nullptr, node);
    index_.cache->Release(nullptr, root);
  }

  // Checks the subtree of `id`: fills (not for the root), ascending values,
  // separators between the children's values, all leaves at one depth and
  // linked in order; the values in order go to `out`.
  void Check(uint32_t id, int depth, bool root, const unsigned char* low, const unsigned char* high,
             std::vector<uint32_t>& out, std::vector<uint32_t>& chain, int& leafDepth) {
    XObj* node = Fetch(id);
    ASSERT_NE(node, nullptr);
    const uint32_t count = node->GetEntryCount();
    int error = 0;
    if (DupNode* leaf = node->AsDupNode()) {
      if (!root) {
        EXPECT_GE(count, tree_->GetMinimumFill(1)) << "leaf " << id;
      }
      if (leafDepth < 0) leafDepth = depth;
      EXPECT_EQ(depth, leafDepth) << "leaf " << id;
      uint32_t prev = 0;
      leaf->GetPrev(prev);
      EXPECT_EQ(prev, chain.empty() ? 0u : chain.back()) << "leaf " << id;
      chain.push_back(id);
      for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* v = leaf->EntryAt(static_cast<uint16_t>(i), error);
        if (low != nullptr) {
          EXPECT_GE(XDupCompare(v, low, kDupValueLength), 0) << "leaf " << id;
        }
        if (high != nullptr) {
          EXPECT_LE(XDupCompare(v, high, kDupValueLength), 0) << "leaf " << id;
        }
        out.push_back(Order(v));
      }
    } else {
      IndObj* inner = node->AsIndObj();
      if (!root) {
        EXPECT_GE(count, tree_->GetMinimumFill(0)) << "inner " << id;
      }
      if (root) {
        EXPECT_GE(count, 2u) << "an inner root has two children";
      }
      std::vector<std::array<unsigned char, XN_DUP_TREE_KEY_LENGTH>> keys(count);
      for (uint32_t i = 1; i < count; ++i)
        std::memcpy(keys[i].data(), inner->KeyAt(static_cast<uint16_t>(i), error), XN_DUP_TREE_KEY_LENGTH);
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t child = 0;
        ASSERT_EQ(inner->ChildAt(static_cast<uint16_t>(i), child), 0);
        Check(child, depth + 1, false, i == 0 ? low : keys[i].data(), i + 1 < count ? keys[i + 1].data() : high, out,
              chain, leafDepth);
      }
    }
    index_.cache->Release(nullptr, node);
  }
  std::vector<uint32_t> Verify() {
    std::vector<uint32_t> out, chain;
    int leafDepth = -1;
    if (tree_->GetRoot() != 0) Check(tree_->GetRoot(), 0, true, nullptr, nullptr, out, chain, leafDepth);
    if (!chain.empty()) {
      XObj* last = Fetch(chain.back());
      uint32_t next = 1;
      last->GetNext(next);
      EXPECT_EQ(next, 0u);
      index_.cache->Release(nullptr, last);
    }
    return out;
  }

  TreeSetup setup_;
  IndexFile index_{Path()};
  std::unique_ptr<IDMBPTree> tree_;
};

TEST_F(BulkTest, AppendsSplitTheLastLeafAtOnceUnderTheFixedRoot) {
  ASSERT_EQ(Run(Inserts({1, 2, 3, 4})), 0);
  const uint32_t root = tree_->GetRoot();
  ASSERT_NE(root, 0u);
  EXPECT_EQ(Leaves(), (std::vector<std::vector<uint32_t>>{{1, 2, 3, 4}}));
  // The root leaf splits under its block id: two entries stay, two move, the
  // appended one follows them.
  ASSERT_EQ(Run(Inserts({5})), 0);
  EXPECT_EQ(tree_->GetRoot(), root);
  EXPECT_EQ(Leaves(), (std::vector<std::vector<uint32_t>>{{1, 2}, {3, 4, 5}}));
  // The last leaf overflows again: split at once, its left neighbour (room
  // for two) is not asked.
  ASSERT_EQ(Run(Inserts({6, 7})), 0);
  EXPECT_EQ(Leaves(), (std::vector<std::vector<uint32_t>>{{1, 2}, {3, 4}, {5, 6, 7}}));
  EXPECT_EQ(tree_->GetRoot(), root);
  EXPECT_EQ(Verify(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(BulkTest, AFullLeafHandsEntriesToANeighbourWithFewer) {
  struct Case {
    bool dirtyRight;
    std::vector<std::vector<uint32_t>> after;
  } cases[] = {
      // Both neighbours have fewer and are clean: the left takes
      // ceil((4 - 2) / 2) = 1 entry, the node's first, at its end.
      {false, {{10, 20, 30}, {35, 40, 50, 60}, {70, 80, 90}}},
      // A dirty right neighbour is preferred: the node's last entry goes to its front.
      {true, {{10, 20}, {30, 35, 40, 50}, {60, 70, 80}}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES | X_TREE_FLAG_EQUAL), 0);
    Build({{10, 20}, {30, 40, 50, 60}, {70, 80, 90}});
    ASSERT_EQ(index_.cache->WriteBackAll(), 0);
    if (c.dirtyRight) {
      ASSERT_EQ(Run({{90, 2}}), 0);
    }
    ASSERT_EQ(Run(Inserts({35})), 0);
    EXPECT_EQ(Leaves(), c.after) << c.dirtyRight;
    std::vector<uint32_t> all;
    for (const auto& leaf : c.after) all.insert(all.end(), leaf.begin(), leaf.end());
    EXPECT_EQ(Verify(), all);
  }
}

TEST_F(BulkTest, UnderflowBorrowsByTheDirtySiblingPreference) {
  struct Case {
    bool dirtyRight;
    std::vector<std::vector<uint32_t>> after;
  } cases[] = {
      // Clean left and dirty right, both above the minimum of 2: the right
      // lends ceil((4 - 1) / 2) = 2 of its first values.
      {true, {{1, 2, 3}, {5, 6, 7}, {8, 9}}},
      // Both clean: the left lends ceil((3 - 1) / 2) = 1 of its last values.
      {false, {{1, 2}, {3, 5}, {6, 7, 8}}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES | X_TREE_FLAG_EQUAL), 0);
    Build({{1, 2, 3}, {4, 5}, {6, 7, 8}});
    ASSERT_EQ(index_.cache->WriteBackAll(), 0);
    if (c.dirtyRight) {
      ASSERT_EQ(Run(Inserts({9})), 0);
    }
    ASSERT_EQ(Run({{4, 2}}), 0);
    EXPECT_EQ(Leaves(), c.after) << c.dirtyRight;
    Verify();
  }
}

TEST_F(BulkTest, AnEmptiedLeafIsUnlinkedWithoutBorrowing) {
  Build({{1, 2, 3, 4}, {5}, {6, 7, 8, 9}});
  ASSERT_EQ(Run({{5, 2}}), 0);
  EXPECT_EQ(Leaves(), (std::vector<std::vector<uint32_t>>{{1, 2, 3, 4}, {6, 7, 8, 9}}));
  EXPECT_EQ(Verify(), (std::vector<uint32_t>{1, 2, 3, 4, 6, 7, 8, 9}));
  // A leaf one below the minimum whose neighbours cannot lend merges.
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES | X_TREE_FLAG_EQUAL), 0);
  Build({{1, 2}, {3, 4}, {5, 6}});
  ASSERT_EQ(Run({{3, 2}}), 0);
  EXPECT_EQ(Leaves().size(), 2u);
  EXPECT_EQ(Verify(), (std::vector<uint32_t>{1, 2, 4, 5, 6}));
}

TEST_F(BulkTest, TheTreesEndAndItsRefusals) {
  std::vector<uint32_t> values;
  for (uint32_t v = 1; v <= 40; ++v) values.push_back(v);
  ASSERT_EQ(Run(Inserts(values)), 0);
  const uint32_t root = tree_->GetRoot();
  EXPECT_EQ(tree_->GetCount(), 40u);
  // A node parameter, an absent element, an element neither inserted nor deleted.
  ZrBPTreeNodeParameter foreign;
  EXPECT_EQ(Run({{5, 2}}, &foreign), ERR_X_FOREIGN_PARAMETER);
  EXPECT_EQ(Run({{99, 2}}), ERR_X_NOT_FOUND_ELEMENT);
  EXPECT_EQ(Run({{5, 0}}), ERR_X_NO_ACTION);
  EXPECT_EQ(Verify(), values);
  // All but one: the root leaf keeps one element under the root's id, 1802.
  std::vector<std::pair<uint32_t, uint32_t>> run;
  for (uint32_t v = 1; v < 40; ++v) run.push_back({v, 2});
  EXPECT_EQ(Run(run), X_ONE_LEFT);
  EXPECT_EQ(tree_->GetRoot(), root);
  EXPECT_EQ(Leaves(), (std::vector<std::vector<uint32_t>>{{40}}));
  // The last one: the root goes.
  EXPECT_EQ(Run({{40, 2}}), 0);
  EXPECT_EQ(tree_->GetRoot(), 0u);
  EXPECT_EQ(index_.Image(root, setup_.dupNodeSize)[0], '<');
  // Equal elements need the tree's equal flag.
  ASSERT_EQ(Make(X_TREE_FLAG_DUPLICATES), 0);
  ASSERT_EQ(Run(Inserts({3})), X_ONE_LEFT);  // one element in the root leaf
  EXPECT_EQ(Run(Inserts({3})), ERR_X_EQUAL_ELEMENT);
}

// Random sorted batches of inserts and deletes against a multiset; every
// batch leaves a valid tree, and so does a reopen of the file.
TEST_F(BulkTest, RandomBatchesKeepTheMinimumFillsAndAgreeWithAnOracle) {
  std::mt19937 random(117);
  std::multiset<uint32_t> oracle;
  uint32_t root = 0;
  for (int batch = 0; batch < 120; ++batch) {
    std::vector<std::pair<uint32_t, uint32_t>> run;
    std::multiset<uint32_t> next = oracle, pool = oracle;
    const int size = 1 + static_cast<int>(random() % 12);
    const bool growing = batch < 40 || (batch >= 80 && random() % 2 == 0);
    for (int i = 0; i < size; ++i) {
      if (!growing && !pool.empty() && random() % 4 != 0) {
        // Only values present before the batch: its deletes come before its inserts.
        const uint32_t victim = *std::next(pool.begin(), random() % pool.size());
        pool.erase(pool.find(victim));
        next.erase(next.find(victim));
        run.push_back({victim, 2});
      } else {
        const uint32_t value = random() % 400;
        next.insert(value);
        run.push_back({value, 1});
      }
    }
    // Sorted by value; at equal values the deletes first.
    std::stable_sort(run.begin(), run.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    int answer = Run(run);
    ASSERT_GE(answer, 0) << "batch " << batch;
    oracle = next;
    EXPECT_EQ(answer == X_ONE_LEFT, oracle.size() == 1 && tree_->GetRoot() != 0) << "batch " << batch;
    if (root == 0) root = tree_->GetRoot();
    if (!oracle.empty()) {
      EXPECT_EQ(tree_->GetRoot(), root) << "the root keeps its block id";
    }
    ASSERT_EQ(Verify(), std::vector<uint32_t>(oracle.begin(), oracle.end())) << "batch " << batch;
    if (oracle.empty()) root = 0;
  }
  ASSERT_FALSE(oracle.empty());
  ASSERT_EQ(index_.cache->WriteBackAll(), 0);
  const uint32_t kept = tree_->GetRoot();
  index_.Close();
  ASSERT_EQ(index_.Open(setup_, kept), 0);
  tree_ = std::make_unique<IDMBPTree>(&index_.tree, kept);
  EXPECT_EQ(Verify(), std::vector<uint32_t>(oracle.begin(), oracle.end()));
  uint32_t cleared = 0;
  ASSERT_EQ(tree_->Clear(nullptr, &cleared, nullptr), 0);
  EXPECT_EQ(cleared, oracle.size());
}

}  // namespace

namespace {

TEST_F(BulkTest, PathStackAndWorkingSet) {
  ZrBPTreeNodeStack stack(nullptr);
  int error = 0;
  EXPECT_EQ(stack.At(0, error), nullptr);
  EXPECT_EQ(error, ERR_X_NO_STACK_ENTRY);
  std::vector<ZrBPTreeNodeStackEntry*> entries;
  for (int i = 0; i < 100; ++i) {
    ZrBPTreeNodeStackEntry* entry = stack.Push(error);
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_EQ(entry->iterators[ZrBPTreeNodeStackEntry::kNode].GetPosition(), X_ITER_UNPOSITIONED);
    EXPECT_EQ(entry->bound, nullptr);
    entries.push_back(entry);
  }
  EXPECT_EQ(stack.Push(error), nullptr);  // 100 levels at most
  EXPECT_EQ(error, ERR_X_STACK_ENTRY);
  EXPECT_EQ(stack.Current(error), entries.back());
  EXPECT_EQ(stack.NextOf(error), nullptr);
  EXPECT_EQ(error, ERR_X_NO_STACK_ENTRY);
  ASSERT_EQ(stack.MakeCurrent(entries[0]), 0);
  EXPECT_EQ(stack.PriorOf(error), nullptr);
  EXPECT_EQ(error, ERR_X_NO_STACK_ENTRY);
  EXPECT_EQ(stack.NextOf(error), entries[1]);
  ZrBPTreeNodeStackEntry foreign(nullptr);
  EXPECT_EQ(stack.MakeCurrent(&foreign), ERR_X_STACK_ENTRY);
  // Entries taken off the path release their nodes and come back fresh.
  int made = 0;
  XObj* node = index_.cache->GetObj(nullptr, 0, X_CLASS_DUP, XN_KIND_DUP, made);
  entries[5]->iterators[ZrBPTreeNodeStackEntry::kRight].Bind(node);
  EXPECT_EQ(node->GetLinkCount(), 2);
  stack.PopTo(5);
  EXPECT_EQ(node->GetLinkCount(), 1);
  EXPECT_EQ(stack.MakeCurrent(entries[5]), ERR_X_STACK_ENTRY);
  EXPECT_EQ(stack.Push(error), entries[5]);
  // The working set: six slots, made on first use.
  ZrBPTreeBulkSet set(nullptr);
  EXPECT_EQ(set.At(6), nullptr);
  ZrBPTreeNodeIterator* bound = set.Bound(0, node);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(set.At(0), bound);
  EXPECT_EQ(node->GetLinkCount(), 2);
  ZrBPTreeNodeIterator* copy = set.From(5, *bound);
  EXPECT_EQ(copy->GetNode(), node);
  EXPECT_EQ(node->GetLinkCount(), 3);
  bound->Destroy();
  copy->Destroy();
  index_.cache->Release(nullptr, node);
}

}  // namespace

namespace {

// Inner nodes of duplicate trees hold 14-byte keys whatever the data length:
// their minimum fill is half of what one holds, so that a node one below the
// minimum always fits into a neighbour at the minimum.
TEST_F(BulkTest, InnerMinimumFillIsHalfAnInnerNodesCapacity) {
  struct Case {
    uint8_t dataLength;
    uint32_t inner, leaf;
  } cases[] = {
      {10, 14, 24},  // 28 inner entries of 18 bytes; 48 values
      {14, 14, 17},
      {20, 10, 12},  // wider values: ((498 - 11) / 24 + 1) / 2
  };
  for (const Case& c : cases) {
    idxmgm_t tree = index_.tree;
    tree.dataLength = c.dataLength;
    tree.dupNodeSize = 498;
    IDMBPTree dup(&tree, 0);
    EXPECT_EQ(dup.GetMinimumFill(0), c.inner) << int(c.dataLength);
    EXPECT_EQ(dup.GetMinimumFill(1), c.leaf) << int(c.dataLength);
    const uint32_t innerCapacity = (498u - 11) / 18 + 1;
    EXPECT_LE(2 * c.inner - 1, innerCapacity);
  }
}

}  // namespace
